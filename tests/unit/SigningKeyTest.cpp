// The operator's signing key in torvane-publish: how it is made and kept, which files it is
// refused from, and the signature the version file then carries.
#include "core/Signature.h"
#include "platform/PrivateProfile.h"
#include "publish/Publish.h"
#include "publish/SigningKey.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

namespace {

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes, mode_t mode = 0600)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A PEM private key of another kind than Ed25519.
QByteArray EcKeyPem()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO *mem = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(mem, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(mem, &data);
    const QByteArray pem(data, size);
    BIO_free(mem);
    EVP_PKEY_free(key);
    return pem;
}

mode_t Mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(SigningKey, ANewKeyIsTheOwnersAloneAndNeverReplacesOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("channel.pem");
    CSigningKey key;
    QString error;
    ASSERT_TRUE(key.Generate(path, error)) << error.toStdString();
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_TRUE(Read(path).startsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(DecodeStrictBase64(key.PublicKeyBase64(), 32).size(), 32);

    // Loaded again, it is the same key.
    CSigningKey loaded;
    ASSERT_TRUE(loaded.Load(path, error)) << error.toStdString();
    EXPECT_EQ(loaded.PublicKeyBase64(), key.PublicKeyBase64());

    // A second key at the same path is refused and the first one kept.
    const QByteArray first = Read(path);
    CSigningKey second;
    error.clear();
    EXPECT_FALSE(second.Generate(path, error));
    EXPECT_TRUE(error.contains("exists")) << error.toStdString();
    EXPECT_EQ(Read(path), first);
    // Nor is a link followed to make one.
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.pem"), dir.filePath("link.pem")));
    EXPECT_FALSE(second.Generate(dir.filePath("link.pem"), error));
    EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere.pem")));
}

TEST(SigningKey, OnlyAnEd25519KeyOnlyItsOwnerMayReadIsUsed)
{
    QTemporaryDir dir;
    CSigningKey made;
    QString error;
    ASSERT_TRUE(made.Generate(dir.filePath("made.pem"), error));
    const QByteArray pem = Read(dir.filePath("made.pem"));

    const struct {
        const char *what;
        QByteArray content;
        mode_t mode;
        bool loads;
    } cases[] = {
        {"the owner's alone", pem, 0600, true},
        {"read-only to its owner", pem, 0400, true},
        {"readable by the group", pem, 0640, false},
        {"readable by others", pem, 0604, false},
        {"writable by the group", pem, 0620, false},
        {"not a key", "hello\n", 0600, false},
        {"an empty file", "", 0600, false},
        {"a public key only", "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAPUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=\n"
                              "-----END PUBLIC KEY-----\n", 0600, false},
        {"an EC key", EcKeyPem(), 0600, false},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath("key.pem");
        QFile::remove(path);
        Write(path, c.content, c.mode);
        CSigningKey key;
        error.clear();
        EXPECT_EQ(key.Load(path, error), c.loads) << c.what << ": " << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.loads) << c.what;
        EXPECT_EQ(key.PublicKeyBase64().isEmpty(), !c.loads) << c.what;
    }
    CSigningKey key;
    EXPECT_FALSE(key.Load(dir.filePath("missing.pem"), error));
    EXPECT_FALSE(key.Load(dir.path(), error));
}

// What the launcher checks: the signature in the version file, over the published bytes,
// by the public key the operator built the launcher with.
TEST(SigningKey, APublishedBuildCarriesASignatureOnlyWhenSigned)
{
    QTemporaryDir dir;
    Write(dir.filePath("channel.ini"), "[channel]\nagent=abc\nbase=https://updates.example.net\n"
                                       "loginweb=https://game.example.net/login/\n");
    ChannelSettings channel;
    QString error;
    ASSERT_TRUE(ReadChannelFile(dir.filePath("channel.ini"), channel, error)) << error.toStdString();
    CSigningKey key;
    ASSERT_TRUE(key.Generate(dir.filePath("channel.pem"), error));
    const QByteArray build = QByteArray(70000, 'b') + "end";
    Write(dir.filePath("build"), build);
    const QString version = dir.filePath("tree/updates/vandor/abc/version.txt");

    ASSERT_FALSE(PublishBuild(channel, dir.filePath("build"), dir.filePath("tree"), error, &key).isEmpty());
    const QString signature = ReadProfileValue(QString::fromUtf8(Read(version)), "update", "exesig");
    EXPECT_TRUE(VerifyBuildSignature(build, signature, {key.PublicKeyBase64()})) << signature.toStdString();
    // Well within what the launcher reads of a value.
    EXPECT_EQ(signature.size(), 88);

    ASSERT_FALSE(PublishBuild(channel, dir.filePath("build"), dir.filePath("tree"), error).isEmpty());
    EXPECT_FALSE(Read(version).contains("exesig"));
}
