#pragma once
#include <QString>
#include <QStringList>

// Splits a command line the way Windows programs receive it: the first token ends at
// white space or its closing quote and takes no escapes; after it, 2n backslashes before
// a quote give n backslashes and toggle quoting, 2n+1 give n backslashes and a literal
// quote, and a doubled quote inside quotes is a literal quote. An empty line yields
// one argument, `programName`.
QStringList SplitCommandLine(const QString &commandLine, const QString &programName = QString());
