#include "core/Md5.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

// A fixed buffer keeps memory flat whatever the file size; 64 KiB keeps the
// system-call count low enough that hashing, not reading, sets the pace.
constexpr std::size_t kReadSize = 64 * 1024;

// MD5 names a build, it secures nothing: a libcrypto whose default is FIPS-only, which
// refuses MD5, must still give it. Fetched once, kept for the process.
const EVP_MD *Md5()
{
    static EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", "-fips");
    return md;
}

}  // namespace

CMD5Checksum::CMD5Checksum() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || !Md5() || !EVP_DigestInit_ex2(m_context, Md5(), nullptr)) {
        EVP_MD_CTX_free(m_context);
        throw std::bad_alloc();
    }
}

CMD5Checksum::~CMD5Checksum()
{
    EVP_MD_CTX_free(m_context);
}

void CMD5Checksum::Feed(const unsigned char *bytes, std::size_t count)
{
    EVP_DigestUpdate(m_context, bytes, count);
}

QString CMD5Checksum::Finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest, &size);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex());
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
