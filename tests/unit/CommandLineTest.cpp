/*
 * Checks, from a table of lines and expected arguments, how a single command line is split by the
 * Windows quoting rules, including an empty line and non-ASCII text.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {
struct Case {
    const char *line;
    QStringList args;
};
}  // namespace

TEST(CommandLineSplit, FollowsTheWindowsRules)
{
    // Backslashes are special only before a quote, where each pair gives one. In `a\\\"b` three of
    // them give one backslash and a literal quote; in `a\\"b c"` two give one backslash, and the
    // quote opens a quoted part. A leading space yields an empty program name.
    const Case cases[] = {
        {R"(Kelvo1.0 ReStart "C:\Games\L\launcher.exe")", {"Kelvo1.0", "ReStart", R"(C:\Games\L\launcher.exe)"}},
        {R"(Kelvo1.0 StartNewVersion "/home/a b/torvane")", {"Kelvo1.0", "StartNewVersion", "/home/a b/torvane"}},
        {"prog", {"prog"}},
        {"prog   ", {"prog"}},
        {"prog a\tb", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" arg)", {R"(C:\Program Files\x.exe)", "arg"}},
        // The program name takes no escapes.
        {R"("a\"b c)", {R"(a\)", "b", "c"}},
        {R"(p a\\b)", {"p", R"(a\\b)"}},
        {R"(p a\"b)", {"p", R"(a"b)"}},
        {R"(p a\\"b c" d)", {"p", R"(a\b c)", "d"}},
        {R"(p a\\\"b)", {"p", R"(a\"b)"}},
        // A doubled quote inside quotes is literal and ends the quoted part.
        {R"(p "a""b" c)", {"p", R"(a"b c)"}},
        {R"(p "a""b c)", {"p", R"(a"b)", "c"}},
        {R"(p """)", {"p", "\""}},
        {R"(p """")", {"p", "\""}},
        {R"(p "" x)", {"p", "", "x"}},
        {R"(p "unterminated arg)", {"p", "unterminated arg"}},
        {R"(p trailing\)", {"p", R"(trailing\)"}},
        {R"( p x)", {"", "p", "x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.line)), c.args) << c.line;
}

TEST(CommandLineSplit, EmptyLineGivesTheProgramName)
{
    // The second argument stands in for the program name when the line holds nothing.
    EXPECT_EQ(SplitCommandLine(QString(), "/usr/bin/x"), QStringList{"/usr/bin/x"});
}

TEST(CommandLineSplit, KeepsNonAsciiText)
{
    EXPECT_EQ(SplitCommandLine(QString::fromUtf8(R"(Kelvo1.0 refresh "/游戏/梵朵")")),
              (QStringList{"Kelvo1.0", "refresh", QString::fromUtf8("/游戏/梵朵")}));
}
