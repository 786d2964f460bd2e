#pragma once
// The operator's Ed25519 key that signs the builds of a channel. It lives in a PEM file that
// only its owner may read; launchers carry the public half.
#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

class CSigningKey {
public:
    CSigningKey();
    ~CSigningKey();
    CSigningKey(const CSigningKey &) = delete;
    CSigningKey &operator=(const CSigningKey &) = delete;

    // Makes a new key and writes it to `path` with mode 0600, never over an existing file.
    // On success the key is loaded; on a problem returns false with a message in `error`.
    bool Generate(const QString &path, QString &error);
    // Loads the key at `path`; a file that group or others may access is refused, as ssh
    // refuses such a private key.
    bool Load(const QString &path, QString &error);

    // The public key as launchers are built with it: base64 of the raw 32 bytes.
    QString PublicKeyBase64() const;
    // The signature of exactly `bytes`, base64 of 64 bytes; empty when signing failed.
    QString Sign(const QByteArray &bytes) const;

private:
    struct Free {
        void operator()(evp_pkey_st *key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> m_key;
};
