/*
 * Turns a fuzzer's raw input into Qt bytes or text for the code under test, and traps when an
 * answer breaks a rule.
 */
#pragma once
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A wrong answer must stop the fuzzer just as a crash does, and say which rule broke.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) {                                                                     \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            __builtin_trap();                                                                   \
        }                                                                                       \
    } while (0)

// Copies the input, so the result may outlive the fuzzer's buffer; the explicit size keeps
// embedded zero bytes.
inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Malformed UTF-8 decodes to U+FFFD, so a lone 0xFF byte becomes one such character; compare
// results with this text, not with the raw bytes.
inline QString FuzzText(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}
