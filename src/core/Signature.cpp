/*
 * Checks whether a build was signed with one of the given Ed25519 keys. VerifyBuildSignature
 * decodes the signature once, then tries the keys in order and stops at the first that verifies.
 * DecodeStrictBase64 fixes length and form for both inputs, so VerifyWithKey gets only 64-byte
 * signatures and 32-byte keys. Failures come back as false with a warning logged.
 */
#include "core/Signature.h"

#include <QLoggingCategory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

Q_LOGGING_CATEGORY(lcSignature, "torvane.signature", QtWarningMsg)

namespace {

constexpr qsizetype kPublicKeySize = 32;
constexpr qsizetype kSignatureSize = 64;

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// The OpenSSL calls can return a negative value on error as well as 0, so only a result of exactly
// 1 counts as success. A key or context that could not be created also gives false.
bool VerifyWithKey(const QByteArray &build, const QByteArray &signature, const QByteArray &publicKey)
{
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        size_t(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message itself: no digest is named.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(build.constData()),
                            size_t(build.size())) == 1;
}

}  // namespace

QByteArray DecodeStrictBase64(const QString &text, qsizetype size)
{
    // A character outside Latin-1 becomes '?', which no base64 has.
    const QByteArray ascii = text.toLatin1();
    // Encoding the result again exposes loose forms: 32 bytes take 44 characters including one
    // "=", so the same text without it comes back one character longer and is refused.
    const auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Only the one encoding Qt itself writes: the decoder forgives missing padding and stray bits.
    if (!result || result.decoded.size() != size || result.decoded.toBase64() != ascii)
        return QByteArray();
    return result.decoded;
}

bool VerifyBuildSignature(const QByteArray &build, const QString &signatureBase64, const QStringList &publicKeysBase64)
{
    const QByteArray signature = DecodeStrictBase64(signatureBase64, kSignatureSize);
    if (signature.isEmpty()) {
        qCWarning(lcSignature) << "the build's signature is missing or malformed:" << signatureBase64.left(100);
        return false;
    }
    // Stays false for an empty key list, so having no keys means no build verifies.
    bool verified = false;
    for (const QString &text : publicKeysBase64) {
        const QByteArray publicKey = DecodeStrictBase64(text, kPublicKeySize);
        if (publicKey.isEmpty()) {
            qCWarning(lcSignature) << "a public key is malformed:" << text.left(100);
            // One malformed key does not spoil the list; a later key can still verify the build.
            continue;
        }
        if (VerifyWithKey(build, signature, publicKey)) {
            verified = true;
            break;
        }
    }
    // libcurl shares this thread's OpenSSL error queue: leave nothing in it.
    ERR_clear_error();
    if (!verified)
        qCWarning(lcSignature) << "the build's signature verifies with none of" << publicKeysBase64.size() << "keys";
    return verified;
}
