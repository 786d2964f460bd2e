// Command lines other launchers hand this one.
#include "FuzzCheck.h"
#include "platform/CommandLine.h"

namespace {

// Quotes an argument so that the splitter's rules give it back unchanged.
QString QuoteArgument(const QString &arg)
{
    QString out(u'"');
    qsizetype backslashes = 0;
    for (const QChar c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        out += QString(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
        out += c;
        backslashes = 0;
    }
    out += QString(2 * backslashes, u'\\');
    out += u'"';
    return out;
}

bool HasBlank(const QString &s) { return s.contains(u' ') || s.contains(u'\t'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = FuzzText(data, size);
    const QStringList args = SplitCommandLine(line, QStringLiteral("/usr/bin/torvane"));
    FUZZ_CHECK(!args.isEmpty());

    // The program name takes no escapes, so it cannot hold both a blank and a quote.
    const QString &program = args.front();
    FUZZ_CHECK(!(HasBlank(program) && program.contains(u'"')));
    QString rebuilt = program;
    if (program.isEmpty() || HasBlank(program))
        rebuilt = QStringLiteral("\"%1\"").arg(program);
    for (qsizetype i = 1; i < args.size(); ++i)
        rebuilt += u' ' + QuoteArgument(args[i]);
    FUZZ_CHECK(SplitCommandLine(rebuilt) == args);
    return 0;
}
