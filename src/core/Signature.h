#pragma once
// Ed25519 signatures of launcher builds. The MD5 in the version file only catches a damaged
// download; a signature by the channel's operator also catches a build someone else announced.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether `signatureBase64` is an Ed25519 signature of exactly `build` by any one of
// `publicKeysBase64`. Encodings must be canonical base64 of exactly 64 bytes (signature) and
// 32 bytes (raw public key); anything else fails. Several keys let an operator move to a new
// key while launchers that know only the old one are still out.
bool VerifyBuildSignature(const QByteArray &build, const QString &signatureBase64, const QStringList &publicKeysBase64);

// The bytes `text` encodes when it is the one canonical base64 form (padding, no whitespace,
// no stray bits) of exactly `size` bytes; otherwise empty.
QByteArray DecodeStrictBase64(const QString &text, qsizetype size);
