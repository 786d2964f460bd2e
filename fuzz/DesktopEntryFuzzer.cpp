// The desktop entry's values: the launcher's own path, which the user chose.
#include "FuzzCheck.h"
#include "core/Shortcut.h"

#include <optional>

namespace {

// A string value as a desktop reads it back; nothing for an escape it does not know.
std::optional<QString> ReadStringValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value[i].unicode()) {
        case u's': out += u' '; break;
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        case u'\\': out += u'\\'; break;
        default: return std::nullopt;
        }
    }
    return out;
}

// The one argument of an Exec value: "%%" first, then the quoting. Nothing when the value
// holds a field code, an escape the rules do not allow, or more than one argument.
std::optional<QString> ReadExecArgument(const QString &exec)
{
    QString line;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        if (exec[i] == u'%' && (++i == exec.size() || exec[i] != u'%'))
            return std::nullopt;
        line += exec[i];
    }
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (!line.startsWith(u'"')) {
        for (const QChar c : line)
            if (reserved.contains(c))
                return std::nullopt;
        return line;
    }
    QString arg;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"')
            return i + 1 == line.size() ? std::optional<QString>(arg) : std::nullopt;
        if (c == u'`' || c == u'$')
            return std::nullopt;
        if (c == u'\\') {
            if (++i == line.size() || !QStringView(u"\"`$\\").contains(line[i]))
                return std::nullopt;
        }
        arg += line[i];
    }
    return std::nullopt;  // no closing quote
}

// One line of the file, and no leading blank for the reader to drop.
bool FitsOneLine(const QString &value)
{
    return !value.contains(u'\n') && !value.contains(u'\r') && !value.startsWith(u' ') && !value.startsWith(u'\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = FuzzText(data, size);

    const QString value = DesktopStringValue(text);
    FUZZ_CHECK(FitsOneLine(value));
    FUZZ_CHECK(ReadStringValue(value) == text);

    const QString exec = DesktopExecValue(text);
    FUZZ_CHECK(FitsOneLine(exec));
    const std::optional<QString> unescaped = ReadStringValue(exec);
    FUZZ_CHECK(unescaped);
    FUZZ_CHECK(ReadExecArgument(*unescaped) == text);
    return 0;
}
