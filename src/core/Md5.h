#pragma once
// RFC 1321 MD5 of a file, as 32 lowercase hexadecimal digits (OpenSSL's digest inside).
#include <QString>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Raised when the file cannot be opened or read; never a partial digest.
class CFileException : public std::runtime_error {
public:
    CFileException(const std::string &what, int osError)
        : std::runtime_error(what), m_osError(osError) {}
    int OsError() const { return m_osError; }

private:
    int m_osError;
};

struct evp_md_ctx_st;

class CMD5Checksum {
public:
    CMD5Checksum();
    virtual ~CMD5Checksum();
    CMD5Checksum(const CMD5Checksum &) = delete;
    CMD5Checksum &operator=(const CMD5Checksum &) = delete;

    static QString HashFile(const QString &path);
    // Reads the descriptor from its current position to its end.
    static QString HashOpenFile(int fd);

    void Feed(const unsigned char *bytes, std::size_t count);
    QString Finish();

private:
    evp_md_ctx_st *m_context;
};
