#include "core/Md5.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

inline uint32_t LoadLe32(const unsigned char *p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A fixed buffer keeps memory flat whatever the file size; 64 KiB keeps the
// system-call count low enough that hashing, not reading, sets the pace.
constexpr std::size_t kReadSize = 64 * 1024;

}  // namespace

CMD5Checksum::CMD5Checksum()
{
    std::memset(m_input, 0, sizeof m_input);
    m_bitCount[0] = m_bitCount[1] = 0;
    std::memcpy(m_state, kInit, sizeof m_state);
}

CMD5Checksum::~CMD5Checksum() = default;

#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = Rotl(a, s) + b;

// Round 2's G(b, c, d) = (b & d) | (c & ~d); the two halves never overlap, so they can be
// added separately, and the half that does not wait for b starts early.
#define MD5_STEP2(a, b, c, d, x, t, s) \
    a += (x) + (t) + ((c) & ~(d));     \
    a += (b) & (d);                    \
    a = Rotl(a, s) + b;

#define F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define F2(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define F3(x, y, z) ((x) ^ (y) ^ (z))
#define F4(x, y, z) ((y) ^ ((x) | ~(z)))

void CMD5Checksum::ProcessBlock(const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLe32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    MD5_STEP(F1, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(F1, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(F1, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(F1, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(F1, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(F1, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(F1, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(F1, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(F1, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(F1, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(F1, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(F1, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(F1, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(F1, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(F1, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(F1, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP2(a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP2(d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP2(c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP2(b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP2(a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP2(d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP2(c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP2(b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP2(a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP2(d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP2(c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP2(b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP2(a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP2(d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP2(c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP2(b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(F3, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(F3, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(F3, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(F3, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(F3, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(F3, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(F3, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(F3, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(F3, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(F3, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(F3, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(F3, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(F3, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(F3, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(F3, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(F3, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(F4, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(F4, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(F4, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(F4, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(F4, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(F4, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(F4, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(F4, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(F4, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(F4, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(F4, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(F4, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(F4, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(F4, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(F4, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(F4, b, c, d, a, x[9], 0xeb86d391, 21)

    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5Checksum::Feed(const unsigned char *bytes, std::size_t count)
{
    std::size_t pos = (m_bitCount[0] >> 3) & 0x3F;
    const uint64_t bits = (uint64_t(m_bitCount[1]) << 32 | m_bitCount[0]) + uint64_t(count) * 8u;
    m_bitCount[0] = uint32_t(bits);
    m_bitCount[1] = uint32_t(bits >> 32);

    std::size_t i = 0;
    const std::size_t room = 64 - pos;
    if (count >= room) {
        std::memcpy(m_input + pos, bytes, room);
        ProcessBlock(m_input);
        for (i = room; i + 63 < count; i += 64)
            ProcessBlock(bytes + i);
        pos = 0;
    }
    std::memcpy(m_input + pos, bytes + i, count - i);
}

QString CMD5Checksum::Finish()
{
    unsigned char lengthBytes[8];
    for (int i = 0; i < 4; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(m_bitCount[0] >> (8 * i));
        lengthBytes[4 + i] = static_cast<unsigned char>(m_bitCount[1] >> (8 * i));
    }
    static const unsigned char padding[64] = {0x80};
    const std::size_t pos = (m_bitCount[0] >> 3) & 0x3F;
    Feed(padding, pos < 56 ? 56 - pos : 120 - pos);
    Feed(lengthBytes, 8);

    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(32);
    for (uint32_t word : m_state) {
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (word >> (8 * i)) & 0xFF;
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0xF]);
        }
    }
    return out;
}

QString CMD5Checksum::HashOpenFile(int fd)
{
    CMD5Checksum md5;
    unsigned char buffer[kReadSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CFileException("read failed", errno);
        }
        md5.Feed(buffer, static_cast<std::size_t>(n));
    }
    return md5.Finish();
}

QString CMD5Checksum::HashFile(const QString &path)
{
    const QByteArray native = path.toUtf8();
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw CFileException("cannot open " + native.toStdString(), errno);
    try {
        QString digest = HashOpenFile(fd);
        ::close(fd);
        return digest;
    } catch (...) {
        ::close(fd);
        throw;
    }
}
