// The desktop entry the launcher keeps, checked with the desktop's own tools.
#include "core/Environment.h"
#include "core/Shortcut.h"
#include "core/Tables.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

class Shortcut : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("HOME", home.Path());
        // Without XDG_DATA_HOME the default ~/.local/share applies, which is where the icon is
        // expected. The empty config folder holds no user-dirs.dirs that could move the desktop
        // away from ~/Desktop.
        env.Unset("XDG_DATA_HOME");
        env.Set("XDG_CONFIG_HOME", home.Path() + "/.config");
        QDir().mkpath(Desktop());
    }
    QString Desktop() const { return home.Path() + "/Desktop"; }
    QString EntryPath() const { return Desktop() + "/" + GetAgentCode() + GetUiText(33) + ".desktop"; }
    QString PlaceExecutable(const QString &folder)
    {
        QDir().mkpath(folder);
        const QString path = folder + "/argv_dump";
        // QFile::copy refuses to overwrite, so a file left by an earlier call for the same folder
        // has to go first.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(ARGV_DUMP_EXE, path));
        return path;
    }

    TempHome home;
    ScopedEnv env;
};

QString Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST_F(Shortcut, IsAValidEntryThatStartsTheLauncherEvenFromAnAwkwardFolder)
{
    // The second name gathers characters that are special in a quoted Exec argument: double quote,
    // backtick, dollar and backslash, next to spaces, a semicolon and non-ASCII text. A backslash
    // passes through two layers of escaping, that of the argument and that of the entry's string
    // value.
    for (const QString &sub : {QString("games/torvane"), QString::fromUtf8("g a$m`e's \"x\" \\ ;(梵朵)")}) {
        const QString folder = home.Path() + "/" + sub;
        const QString exe = PlaceExecutable(folder);
        // The result is 1 when the entry was written and 0 when it was left alone.
        ASSERT_EQ(RefreshDesktopShortcut(exe), 1) << sub.toStdString();

        const QFileInfo info(EntryPath());
        EXPECT_TRUE(info.isExecutable());
        QSettings entry(EntryPath(), QSettings::IniFormat);
        entry.beginGroup("Desktop Entry");
        EXPECT_EQ(entry.value("Type").toString(), "Application");
        EXPECT_EQ(entry.value("Name").toString(), GetAgentCode() + QString::fromUtf8("梵朵"));
        EXPECT_EQ(entry.value("Comment").toString(), QString::fromUtf8("游戏客户端"));
        const QString icon = entry.value("Icon").toString();
        EXPECT_TRUE(QFileInfo(icon).isFile()) << icon.toStdString();
        EXPECT_TRUE(icon.startsWith(home.Path() + "/.local/share/icons/hicolor/128x128/apps/"));

        QProcess validate;
        validate.start("desktop-file-validate", {EntryPath()});
        // This is also false when the tool could not be started, so a machine without it fails
        // here and not at the exit code.
        ASSERT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString()
                                          << Read(EntryPath()).toStdString();

        // The desktop's own launcher parses Exec and Path and starts the program.
        const QString dump = home.Path() + "/dump";
        QFile::remove(dump);
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("ARGV_DUMP", dump);
        QProcess gio;
        gio.setProcessEnvironment(penv);
        gio.start("gio", {"launch", EntryPath()});
        // gio may end before the program it launched has written anything, hence the separate wait
        // for the dump. ARGV_DUMP reaches that program through gio's environment.
        ASSERT_TRUE(gio.waitForFinished(30000));
        // The dump appears whole, by a rename.
        WaitFor([&] { return QFile::exists(dump); }, 5000);
        const QStringList lines = Read(dump).split('\n', Qt::SkipEmptyParts);
        EXPECT_TRUE(lines.contains("cwd:" + QDir::cleanPath(folder)))
            << Read(dump).toStdString() << Read(EntryPath()).toStdString();
        // One line means argv[0] alone. Wrong quoting of a folder with spaces would split the path
        // and show up as further arguments.
        EXPECT_EQ(lines.filter("argv:").size(), 1) << Read(dump).toStdString();
    }
}

// GLib's launcher looks for the program before it expands "%%", so this case is checked
// against the standard's form and the validator only.
TEST_F(Shortcut, APercentSignInThePathIsDoubled)
{
    const QString exe = PlaceExecutable(home.Path() + "/100% fun");
    ASSERT_EQ(RefreshDesktopShortcut(exe), 1);
    // The space forces the quotes and the percent sign is written twice, so the folder "100% fun"
    // appears as "100%% fun".
    EXPECT_TRUE(Read(EntryPath()).contains("Exec=\"" + home.Path() + "/100%% fun/argv_dump\"\n"));
    EXPECT_EQ(QProcess::execute("desktop-file-validate", {EntryPath()}), 0);
}

TEST_F(Shortcut, IsNotWrittenFromTheDesktopOrTheDataDirectory)
{
    QFile existing(EntryPath());
    existing.open(QIODevice::WriteOnly);
    existing.write("left alone");
    existing.close();

    EXPECT_EQ(RefreshDesktopShortcut(PlaceExecutable(Desktop())), 0);
    // GetDataDirectory ends with a slash and PlaceExecutable adds its own, so the last character
    // is cut off.
    EXPECT_EQ(RefreshDesktopShortcut(PlaceExecutable(GetDataDirectory().chopped(1))), 0);
    EXPECT_EQ(Read(EntryPath()), "left alone");

    // The comparison is exact: another letter case is another folder.
    EXPECT_EQ(RefreshDesktopShortcut(PlaceExecutable(home.Path() + "/desktop")), 1);
    EXPECT_NE(Read(EntryPath()), "left alone");
}

TEST_F(Shortcut, IsRewrittenOnEveryStartAndFollowsTheLastExecutable)
{
    const QString first = PlaceExecutable(home.Path() + "/one");
    ASSERT_EQ(RefreshDesktopShortcut(first), 1);
    const QString written = Read(EntryPath());
    QFile tampered(EntryPath());
    tampered.open(QIODevice::WriteOnly | QIODevice::Truncate);
    tampered.write("[Desktop Entry]\nType=Application\nName=x\nExec=/bin/false\n");
    tampered.close();
    ASSERT_EQ(RefreshDesktopShortcut(first), 1);
    // Equal byte for byte, so the entry depends on the executable and the environment and holds
    // nothing that changes from start to start.
    EXPECT_EQ(Read(EntryPath()), written);

    const QString second = PlaceExecutable(home.Path() + "/two");
    ASSERT_EQ(RefreshDesktopShortcut(second), 1);
    // A path without special characters stands unquoted in Exec, unlike the one with a space
    // above. Path keeps its closing slash.
    EXPECT_TRUE(Read(EntryPath()).contains("Exec=" + second + "\n"));
    EXPECT_TRUE(Read(EntryPath()).contains("Path=" + home.Path() + "/two/\n"));
}

TEST_F(Shortcut, WithoutADesktopFolderNothingIsWritten)
{
    QDir(Desktop()).removeRecursively();
    // The folder must not be created for the sake of the entry.
    EXPECT_EQ(RefreshDesktopShortcut(PlaceExecutable(home.Path() + "/one")), 0);
    EXPECT_FALSE(QFileInfo::exists(Desktop()));
}
