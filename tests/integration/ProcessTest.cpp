/*
 * Starts real programs through RunProgram and checks what the child was given. The started
 * executable writes its arguments and open descriptors to the file named by ARGV_DUMP, and
 * WaitForDump reads that file after the child has ended, so the text is complete. A start that
 * cannot succeed must return 0 where a good one returns the child's pid.
 */
#include "platform/Process.h"
#include "support/Processes.h"
#include "support/TempHome.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {
QStringList WaitForDump(const QString &path, pid_t pid)
{
    EXPECT_EQ(WaitForChild(pid, 20000), 0);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
}  // namespace

TEST(RunProgram, StartsTheExecutableWithTheSplitCommandLineAsArgv)
{
    TempHome home;
    ScopedEnv env;
    const QString dump = home.Path() + "/argv";
    env.Set("ARGV_DUMP", dump);
    // A descriptor of ours that must not leak into the child.
    const int leaked = ::open("/dev/null", O_RDONLY);

    const pid_t pid = RunProgram(ARGV_DUMP_EXE, QString::fromUtf8("Kelvo1.0 ReStart \"/opt/游戏 dir/torvane\""));
    ASSERT_GT(pid, 0);
    const QStringList lines = WaitForDump(dump, pid);
    ::close(leaked);
    EXPECT_EQ(lines.filter("argv:"),
              (QStringList{"argv:Kelvo1.0", "argv:ReStart", QString::fromUtf8("argv:/opt/游戏 dir/torvane")}));
    // stdin, stdout, stderr and the descriptor the dump itself opened.
    EXPECT_LE(lines.filter("fd:").size(), 5);
    // A number of 4 or less may be one the child opened itself, so just a higher one counts as
    // leaked.
    EXPECT_FALSE(lines.contains(QString("fd:%1").arg(leaked)) && leaked > 4);
}

TEST(RunProgram, FailsSilentlyForAMissingExecutable)
{
    EXPECT_EQ(RunProgram("/nonexistent/torvane", "Kelvo1.0 ReStart \"/x\""), 0);
    EXPECT_EQ(RunProgram(QString(), "Kelvo1.0 ReStart \"/x\""), 0);
}
