#include "core/Md5.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray Pattern(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return b;
}

// OpenSSL's digest of the file, in lowercase hexadecimal.
QString OpenSslMd5(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<char> buffer(1 << 20);
    for (qint64 n; (n = f.read(buffer.data(), qint64(buffer.size()))) > 0;)
        EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

}  // namespace

TEST(Md5, KnownVectors)
{
    QTemporaryDir dir;
    EXPECT_EQ(CMD5Checksum::HashFile(WriteFile(dir, "empty", {})), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(CMD5Checksum::HashFile(WriteFile(dir, "abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CMD5Checksum::HashFile(WriteFile(dir, "fox", "The quick brown fox jumps over the lazy dog")),
              "9e107d9d372bb6826bd81d3542a419d6");
}

// Block padding (55/56 and 63-65 bytes) and the read boundaries.
TEST(Md5, BlockAndReadBoundariesMatchAnIndependentDigest)
{
    QTemporaryDir dir;
    for (int size : {55, 56, 57, 63, 64, 65, 119, 120, 1023, 1024, 1025, 65535, 65536, 65537, 200000}) {
        const QByteArray data = Pattern(size);
        const QString expected = QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
        EXPECT_EQ(CMD5Checksum::HashFile(WriteFile(dir, QString::number(size), data)), expected) << size;
    }
}

// Past 512 MiB the length in bits no longer fits in 32 bits: its high word goes into the
// padding too. The files are sparse, so they cost no disk.
TEST(Md5, InputsPast512MiBMatchAnIndependentDigest)
{
    QTemporaryDir dir;
    for (const qint64 size : {qint64(1) << 29, (qint64(1) << 29) + (1 << 20) + 61}) {
        const QString path = dir.filePath(QString::number(size));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(size));
            // A few bytes that are not zero, on both sides of the 512 MiB mark.
            for (const qint64 at : {qint64(0), size / 2, (qint64(1) << 29) - 3, size - 9}) {
                ASSERT_TRUE(f.seek(at));
                ASSERT_EQ(f.write("torvane!"), 8);
            }
            ASSERT_TRUE(f.resize(size));
        }
        EXPECT_EQ(CMD5Checksum::HashFile(path).toStdString(), OpenSslMd5(path).toStdString()) << size;
    }
}

TEST(Md5, FeedingInPiecesEqualsFeedingWhole)
{
    const QByteArray data = Pattern(1000);
    CMD5Checksum whole;
    whole.Feed(reinterpret_cast<const unsigned char *>(data.constData()), data.size());
    CMD5Checksum pieces;
    for (int at = 0, step = 1; at < data.size(); at += step, step = step % 97 + 13)
        pieces.Feed(reinterpret_cast<const unsigned char *>(data.constData()) + at,
                    std::min<int>(step, data.size() - at));
    EXPECT_EQ(whole.Finish(), pieces.Finish());
}

TEST(Md5, HashOpenFileReadsFromTheCurrentPosition)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "f", "xxabc");
    const int fd = ::open(path.toUtf8().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 2, SEEK_SET);
    EXPECT_EQ(CMD5Checksum::HashOpenFile(fd), "900150983cd24fb0d6963f7d28e17f72");
    ::close(fd);
}

TEST(Md5, UnreadableFilesRaiseInsteadOfGivingADigest)
{
    QTemporaryDir dir;
    EXPECT_THROW(CMD5Checksum::HashFile(dir.filePath("missing")), CFileException);
    EXPECT_THROW(CMD5Checksum::HashFile(dir.path()), CFileException);  // a folder
    EXPECT_THROW(CMD5Checksum::HashFile(QString()), CFileException);
}
