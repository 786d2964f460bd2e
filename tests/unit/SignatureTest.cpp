// The rules a downloaded build's signature must meet before a launcher with channel keys
// starts it.
#include "core/Signature.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

namespace {

// RFC 8032, 7.1, test 2: a one-byte message; its signature has '+' and '/' in base64.
const QByteArray kRfcMessage("\x72", 1);
const QString kRfcKey = QStringLiteral("PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=");
const QString kRfcSignature =
    QStringLiteral("kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==");

// A key pair made by OpenSSL for the test, independent of the code under test.
class TestKey {
public:
    TestKey()
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY *key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx) == 1)
            EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        m_key.reset(key);
    }
    QByteArray RawPublic() const
    {
        QByteArray raw(32, '\0');
        size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size);
        return raw;
    }
    QString Public() const { return QString::fromLatin1(RawPublic().toBase64()); }
    QByteArray SignRaw(const QByteArray &data) const
    {
        QByteArray signature(64, '\0');
        size_t size = signature.size();
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(data.constData()), data.size());
        EVP_MD_CTX_free(ctx);
        return signature;
    }
    QString Sign(const QByteArray &data) const { return QString::fromLatin1(SignRaw(data).toBase64()); }

private:
    struct Free {
        void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

// `text` with the character at `index` (from the end when negative) replaced by `c`.
QString With(QString text, int index, QChar c)
{
    text[index < 0 ? text.size() + index : index] = c;
    return text;
}

}  // namespace

TEST(Signature, OnlyACanonicalSignatureOfTheExactBuildByAListedKeyVerifies)
{
    const TestKey channel, previous, stranger;
    const QByteArray build = QByteArray("\x7f" "ELF build\0bytes", 15) + QByteArray(5000, 'x');
    const QString good = channel.Sign(build);

    const struct {
        const char *what;
        QByteArray build;
        QString signature;
        QStringList keys;
        bool verifies;
    } cases[] = {
        {"signed by the channel key", build, good, {channel.Public()}, true},
        {"the published test vector", kRfcMessage, kRfcSignature, {kRfcKey}, true},
        {"an empty build, signed", "", channel.Sign(""), {channel.Public()}, true},

        {"signed by another key", build, stranger.Sign(build), {channel.Public()}, false},
        {"the signature of another build", build, channel.Sign(build + "!"), {channel.Public()}, false},
        {"a build with one byte more", build + '\0', good, {channel.Public()}, false},
        {"a build one byte short", build.chopped(1), good, {channel.Public()}, false},
        {"a signature with a bit flipped", build,
         QString::fromLatin1([&] { QByteArray s = channel.SignRaw(build); s[10] = char(s[10] ^ 1); return s.toBase64(); }()),
         {channel.Public()}, false},

        {"no signature", build, "", {channel.Public()}, false},
        {"a truncated signature", build, good.left(good.size() - 4), {channel.Public()}, false},
        {"a signature cut to half", build, good.left(44), {channel.Public()}, false},
        {"a signature of 65 bytes", build, QString::fromLatin1((channel.SignRaw(build) + '\0').toBase64()),
         {channel.Public()}, false},
        {"a signature without its padding", kRfcMessage, kRfcSignature.chopped(2), {kRfcKey}, false},
        {"a signature with stray bits before the padding", kRfcMessage, With(kRfcSignature, -3, u'B'), {kRfcKey}, false},
        {"a signature in the URL alphabet", kRfcMessage,
         QString(kRfcSignature).replace(u'+', u'-').replace(u'/', u'_'), {kRfcKey}, false},
        {"a signature with a line break", kRfcMessage, kRfcSignature.left(40) + "\n" + kRfcSignature.mid(40), {kRfcKey},
         false},
        {"a signature with a trailing newline", kRfcMessage, kRfcSignature + "\n", {kRfcKey}, false},
        {"a signature with a space in front", kRfcMessage, " " + kRfcSignature, {kRfcKey}, false},
        {"a signature with a character outside base64", kRfcMessage, With(kRfcSignature, 5, u'*'), {kRfcKey}, false},
        {"a signature with a non-ASCII letter", kRfcMessage, With(kRfcSignature, 5, QChar(0xe9)), {kRfcKey}, false},
        {"a signature given in hexadecimal", kRfcMessage,
         QString::fromLatin1(QByteArray::fromBase64(kRfcSignature.toLatin1()).toHex()), {kRfcKey}, false},

        {"no keys", build, good, {}, false},
        {"an empty key", build, good, {""}, false},
        {"the channel key cut to 31 bytes", build, good, {QString::fromLatin1(channel.RawPublic().chopped(1).toBase64())},
         false},
        {"the channel key without padding", kRfcMessage, kRfcSignature, {kRfcKey.chopped(1)}, false},
        {"the channel key with stray bits", kRfcMessage, kRfcSignature, {With(kRfcKey, -2, u'x')}, false},
        {"a malformed key beside the channel key", build, good, {"not a key", channel.Public()}, true},

        {"rotated: signed by the new key", build, good, {previous.Public(), channel.Public()}, true},
        {"rotated: signed by the previous key", build, previous.Sign(build), {previous.Public(), channel.Public()}, true},
        {"rotated: signed by neither", build, stranger.Sign(build), {previous.Public(), channel.Public()}, false},
    };
    ASSERT_EQ(channel.Public().size(), 44);
    ASSERT_EQ(good.size(), 88);
    for (const auto &c : cases)
        EXPECT_EQ(VerifyBuildSignature(c.build, c.signature, c.keys), c.verifies) << c.what;
}
