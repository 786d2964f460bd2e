/*
 * Reads single values out of INI text and tells whether a section is there. Raw bytes are first
 * decoded to text, which is then scanned line by line with blanks trimmed, without building a
 * table of keys. The file reader hands its decoded text to the in-memory reader, so both follow
 * the same rules. A missing file, section or key gives the same empty string as a key with no
 * value.
 */
#include "platform/PrivateProfile.h"

#include <QFile>
#include <QStringConverter>
#include <QStringView>

namespace {

QStringView TrimBlanks(QStringView s)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    int b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QString Decode(const QByteArray &bytes)
{
    // A byte order mark picks the encoding; without one the bytes are taken as UTF-8.
    if (auto enc = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*enc);
        return decoder.decode(bytes);
    }
    QStringDecoder decoder(QStringConverter::Utf8);
    return decoder.decode(bytes);
}

}  // namespace

QString ReadProfileValue(const QString &text, const QString &section, const QString &key, int maxChars)
{
    bool inSection = false;
    bool seenSection = false;
    const QStringView all(text);
    qsizetype start = 0;
    // The <= gives empty text, or text ending in a newline, one last empty line, which matches
    // nothing.
    while (start <= all.size()) {
        qsizetype end = all.indexOf(u'\n', start);
        if (end < 0)
            end = all.size();
        const QStringView line = TrimBlanks(all.mid(start, end - start));
        start = end + 1;

        if (line.startsWith(u'[')) {
            // Only the first section of that name counts.
            if (inSection)
                break;
            const qsizetype close = line.indexOf(u']');
            // A header without "]" still counts here: "[Main" names the section "Main", since a
            // length of -1 takes the rest of the line.
            const QStringView name = TrimBlanks(line.mid(1, close < 0 ? -1 : close - 1));
            inSection = !seenSection && name.compare(section, Qt::CaseInsensitive) == 0;
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (TrimBlanks(line.left(eq)).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = TrimBlanks(line.mid(eq + 1));
        // Blanks inside the quotes survive because trimming came first: "' a '" gives " a ". The
        // size check keeps a lone quote from matching itself as both ends.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        return value.left(maxChars).toString();
    }
    return QString();
}

bool HasProfileSection(const QByteArray &bytes, const QString &section)
{
    const QString text = Decode(bytes);
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = TrimBlanks(line);
        if (!trimmed.startsWith(u'['))
            continue;
        const qsizetype close = trimmed.indexOf(u']');
        // Unlike the value reader, this needs the closing "]".
        if (close > 0 && TrimBlanks(trimmed.mid(1, close - 1)).compare(section, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString GetPrivateProfileString(const QString &section, const QString &key, const QString &path, int maxChars)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    // A version file is a few hundred bytes; anything past 1 MiB is not one.
    return ReadProfileValue(Decode(file.read(1 << 20)), section, key, maxChars);
}
