#pragma once
// RFC 1321 MD5 of a file, as 32 lowercase hexadecimal digits.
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

class CMD5Checksum {
public:
    CMD5Checksum();
    virtual ~CMD5Checksum();

    static QString HashFile(const QString &path);
    // Reads the descriptor from its current position to its end.
    static QString HashOpenFile(int fd);

    void Feed(const unsigned char *bytes, std::size_t count);
    QString Finish();

private:
    void ProcessBlock(const unsigned char block[64]);

    unsigned char m_input[64];
    uint32_t m_bitCount[2];  // low word first
    uint32_t m_state[4];
};
