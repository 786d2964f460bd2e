/*
 * Walks the line once with the index `i`, in two phases. The program name is read first under its
 * own simple rules; then a loop builds each further argument in `current` and adds it at a blank
 * outside quotes or at the end of the line.
 */
#include "platform/CommandLine.h"

namespace {
inline bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }
}

QStringList SplitCommandLine(const QString &line, const QString &programName)
{
    if (line.isEmpty())
        return {programName};

    QStringList args;
    const int n = line.size();
    int i = 0;

    // The program name: no escapes, quotes only delimit.
    QString first;
    if (line[0] == u'"') {
        ++i;
        while (i < n && line[i] != u'"')
            first += line[i++];
        if (i < n)
            ++i;  // closing quote
    } else {
        while (i < n && !IsBlank(line[i]))
            first += line[i++];
    }
    args << first;

    while (i < n && IsBlank(line[i]))
        ++i;
    if (i >= n)
        return args;

    QString current;
    int quoteCount = 0;  // 0 outside quotes, 1 inside
    int backslashes = 0;
    while (i < n) {
        const QChar c = line[i];
        if (IsBlank(c) && quoteCount == 0) {
            args << current;
            current.clear();
            backslashes = 0;
            while (i < n && IsBlank(line[i]))
                ++i;
            if (i >= n)
                return args;
            continue;
        }
        if (c == u'\\') {
            // Backslashes are copied at once and counted; only a quote right after them decides
            // how many are taken back.
            current += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c == u'"') {
            if ((backslashes & 1) == 0) {
                // Two backslashes: one is chopped, one stays, and the quote toggles.
                current.chop(backslashes / 2);
                ++quoteCount;
            } else {
                // Three backslashes: two are chopped, one stays, and the quote is literal.
                current.chop(backslashes / 2 + 1);
                current += u'"';
            }
            ++i;
            backslashes = 0;
            // Runs of quotes: every third one is literal.
            while (i < n && line[i] == u'"') {
                // Inside quotes, a doubled quote counts 2, then 3: one literal quote is added and
                // quoting ends, so blanks split again.
                if (++quoteCount == 3) {
                    current += u'"';
                    quoteCount = 0;
                }
                ++i;
            }
            if (quoteCount == 2)
                quoteCount = 0;
            continue;
        }
        current += c;
        backslashes = 0;
        ++i;
    }
    args << current;
    return args;
}
