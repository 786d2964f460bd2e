/*
 * Makes, loads and uses one Ed25519 private key through OpenSSL. Generate and Load both end by
 * moving a key into m_key, and only after every step has succeeded, so a failed call leaves the
 * key held before in place. PublicKeyBase64 and Sign work from m_key and return an empty string
 * when there is none. Buffers holding the PEM text are overwritten once used, and OpenSSL's error
 * queue is emptied after its calls so that old errors do not show up in later ones.
 */
#include "publish/SigningKey.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger than any PEM of one Ed25519 key by far.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Never ask a terminal for a passphrase: an encrypted key is simply not one we can use.
int NoPassphrase(char *, int, int, void *)
{
    return -1;
}

}  // namespace

void CSigningKey::Free::operator()(evp_pkey_st *key) const
{
    EVP_PKEY_free(key);
}

CSigningKey::CSigningKey() = default;
CSigningKey::~CSigningKey() = default;

bool CSigningKey::Generate(const QString &path, QString &error)
{
    EVP_PKEY *made = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // A failed step ends the chain and leaves `made` null, so the owner below then holds nothing.
    // The context can be freed at once because the finished key does not depend on it.
    const bool generated = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &made) == 1;
    EVP_PKEY_CTX_free(ctx);
    std::unique_ptr<evp_pkey_st, Free> key(made);
    BIO *mem = BIO_new(BIO_s_secmem());
    QByteArray pem;
    // No cipher and no passphrase are given, so the PEM is written unencrypted, the form that Load
    // accepts.
    if (generated && mem && PEM_write_bio_PrivateKey(mem, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(mem, &data);
        // Copies the text, since the BIO's own memory goes away with BIO_free.
        pem = QByteArray(data, size);
    }
    BIO_free(mem);
    ERR_clear_error();
    if (pem.isEmpty()) {
        error = QStringLiteral("OpenSSL could not make an Ed25519 key");
        return false;
    }

    const QByteArray native = QFile::encodeName(path);
    // O_EXCL: an existing key is never lost, and a link planted at the path is not followed.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? QStringLiteral("%1 exists; a key file is never overwritten").arg(path)
                                : QStringLiteral("cannot create %1: %2").arg(path, SystemError());
        pem.fill('\0');
        return false;
    }
    qsizetype written = 0;
    // write() may take fewer bytes than asked, so each round goes on from what is already written.
    // An interrupted call is repeated; any other failure leaves `written` short, which is noticed
    // below.
    while (written < pem.size()) {
        const ssize_t n = ::write(fd, pem.constData() + written, size_t(pem.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    pem.fill('\0');
    // fsync makes a failure to reach the disk show up here, before success is reported. close()
    // stands on the left of && so that it runs even when something failed before.
    bool ok = written == pem.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        // The message is built before unlink, which could change errno. Removing the partial file
        // also lets the next attempt pass O_EXCL.
        error = QStringLiteral("cannot write %1: %2").arg(path, SystemError());
        ::unlink(native.constData());
        return false;
    }
    m_key = std::move(key);
    return true;
}

bool CSigningKey::Load(const QString &path, QString &error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = QStringLiteral("cannot open the key file %1: %2").arg(path, SystemError());
        return false;
    }
    // The checks and the read are of one open file, whatever happens to the path meanwhile.
    struct stat st {};
    QByteArray pem;
    if (::fstat(fd, &st) != 0) {
        error = QStringLiteral("cannot open the key file %1: %2").arg(path, SystemError());
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxKeyFileSize) {
        error = QStringLiteral("%1 is not a key file").arg(path);
    } else if ((st.st_mode & 077) != 0) {
        // The test is on the six bits for group and others: mode 0640 & 077 is 040, so it is
        // refused, while 0600 gives 0 and passes. The mode is printed as four octal digits, here
        // 0640.
        error = QStringLiteral("the key file %1 is accessible by group or others (mode %2): "
                               "only its owner may read it (chmod 600)")
                    .arg(path)
                    .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    } else {
        pem.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < pem.size()) {
            const ssize_t n = ::read(fd, pem.data() + got, size_t(pem.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // The buffer was sized by fstat, so if the file ended early the unread rest is cut off
        // before parsing.
        pem.truncate(got);
    }
    ::close(fd);
    // `error` doubles as the failure flag of the checks above, so callers must pass it in empty.
    if (!error.isEmpty())
        return false;

    BIO *mem = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    // The callback's -1 makes an encrypted PEM fail to parse, which leaves `key` null and ends in
    // the message below.
    std::unique_ptr<evp_pkey_st, Free> key(mem ? PEM_read_bio_PrivateKey(mem, nullptr, NoPassphrase, nullptr) : nullptr);
    BIO_free(mem);
    pem.fill('\0');
    ERR_clear_error();
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        error = QStringLiteral("%1 is not an unencrypted Ed25519 private key in PEM form").arg(path);
        return false;
    }
    m_key = std::move(key);
    return true;
}

QString CSigningKey::PublicKeyBase64() const
{
    // A raw Ed25519 public key has 32 bytes, which become 44 base64 characters.
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (!m_key || EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size) != 1 || size != sizeof raw) {
        ERR_clear_error();
        return QString();
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), qsizetype(size)).toBase64());
}

QString CSigningKey::Sign(const QByteArray &bytes) const
{
    if (!m_key)
        return QString();
    // An Ed25519 signature has 64 bytes, which become 88 base64 characters. `size` goes in as the
    // room available and comes back as the length written, hence the comparison afterwards.
    unsigned char signature[64];
    size_t size = sizeof signature;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself: no digest is named.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key.get()) == 1 &&
                    EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char *>(bytes.constData()),
                                   size_t(bytes.size())) == 1 &&
                    size == sizeof signature;
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    if (!ok)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), qsizetype(size)).toBase64());
}
