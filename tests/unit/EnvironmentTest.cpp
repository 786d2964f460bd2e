/*
 * Checks the launcher's view of its surroundings: the data folder it builds and creates, the chain
 * of folders beneath it, the random query, the client path read from the settings file and the
 * path of the running program. Tests that depend on the user's folders first create a ScopedHome,
 * which points HOME and the XDG variables into a temporary folder, and only then call the
 * functions. Failure shows as an empty string from the path functions and as -1 from
 * CreateDirectoryChain.
 */
#include "core/Environment.h"
#include "core/Tables.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// HOME and the XDG folders in a fresh folder for one test.
class ScopedHome {
public:
    ScopedHome()
    {
        // XDG_DATA_HOME is unset so that the data folder falls back to .local/share under HOME,
        // while the configuration folder is named outright because a test writes its settings file
        // there.
        m_env.Set("HOME", m_home.Path());
        m_env.Unset("XDG_DATA_HOME");
        m_env.Set("XDG_CONFIG_HOME", m_home.Path() + "/.config");
    }
    QString Path() const { return m_home.Path(); }

private:
    // Members are destroyed in reverse order, so m_env goes first, while the folder its variables
    // point to still exists.
    TempHome m_home;
    ScopedEnv m_env;
};

}  // namespace

TEST(DataDirectory, IsBuiltUnderTheUserDataFolderAndCreated)
{
    ScopedHome home;
    const QString expected = home.Path() + "/.local/share/Ostrel/vandor/" + GetAgentCode() + "/";
    EXPECT_EQ(GetDataDirectory(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    // Present folders are left alone.
    QFile marker(expected + "keep");
    // An empty file is enough: it would vanish if the second call emptied or recreated the folder.
    marker.open(QIODevice::WriteOnly);
    marker.close();
    EXPECT_EQ(GetDataDirectory(), expected);
    EXPECT_TRUE(QFile::exists(expected + "keep"));

    // Changed in the middle of the test: the next call has to read the variable again, so a path
    // remembered from the first call would fail here.
    setenv("XDG_DATA_HOME", (home.Path() + "/data").toUtf8().constData(), 1);
    EXPECT_EQ(GetDataDirectory(), home.Path() + "/data/Ostrel/vandor/" + GetAgentCode() + "/");
    // A relative XDG_DATA_HOME is not valid and is ignored.
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ(GetDataDirectory(), expected);
}

TEST(DataDirectory, GivesUpPastThePathLimit)
{
    ScopedHome home;
    // The 260 x's alone take the path past the limit, however short the temporary home is. The
    // result is then empty, not a shortened path.
    setenv("XDG_DATA_HOME", (home.Path() + "/" + QString(260, 'x')).toUtf8().constData(), 1);
    EXPECT_EQ(GetDataDirectory(), QString());
}

// A level is created only when a separator follows it: "/a/b/c" makes a and a/b, and "/a/b/c/"
// makes c as well. Callers that want the last folder must end the path with a slash.
TEST(CreateDirectoryChain, CreatesOnlyPrefixesThatEndBeforeASeparator)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    EXPECT_EQ(CreateDirectoryChain(base + "/a/b/c"), 0);
    EXPECT_TRUE(QFileInfo(base + "/a/b").isDir());
    EXPECT_FALSE(QFileInfo::exists(base + "/a/b/c"));

    EXPECT_EQ(CreateDirectoryChain(base + "/a/b/c/"), 0);
    EXPECT_TRUE(QFileInfo(base + "/a/b/c").isDir());
    EXPECT_EQ(CreateDirectoryChain(base + "/a/b/c/"), 0);  // all present

    // Doubled separators and the leading one are stepped over.
    EXPECT_EQ(CreateDirectoryChain(base + "//d///e/"), 0);
    EXPECT_TRUE(QFileInfo(base + "/d/e").isDir());

    // With no level to create there is nothing to fail, so both count as success.
    EXPECT_EQ(CreateDirectoryChain(QString()), 0);
    EXPECT_EQ(CreateDirectoryChain("/"), 0);

    // A level that cannot be created stops the chain.
    QFile::setPermissions(base + "/a", QFile::ReadOwner | QFile::ExeOwner);
    // Root may write despite the permission bits, so the refusal can only be expected for other
    // users.
    if (::geteuid() != 0) {
        EXPECT_EQ(CreateDirectoryChain(base + "/a/new/deeper/"), -1);
    }
    // Write permission must come back, or the temporary folder could not remove what lies inside
    // a.
    QFile::setPermissions(base + "/a", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(base + "/plain");
    file.open(QIODevice::WriteOnly);
    file.close();
    // "plain" exists but is a file, so no folder can be made beneath it.
    EXPECT_EQ(CreateDirectoryChain(base + "/plain/sub/x/"), -1);
}

TEST(MakeRandQuery, HasThePrefixAndANumberBelowTenThousand)
{
    // Accepts 0 to 9999 without leading zeros: "?rand=42" matches, "?rand=042" and "?rand=10000"
    // do not.
    static const QRegularExpression form(QStringLiteral("^\\?rand=(0|[1-9][0-9]{0,3})$"));
    for (int i = 0; i < 20; ++i) {
        const QString q = MakeRandQuery("?");
        EXPECT_TRUE(form.match(q).hasMatch()) << q.toStdString();
    }
    EXPECT_TRUE(MakeRandQuery("&").startsWith("&rand="));
}

TEST(ReencodeViaUtf8, KeepsAsciiAndOtherText)
{
    const QString url = "http://127.0.0.1:1/updates/vandor/abc/version.txt?rand=42";
    EXPECT_EQ(ReencodeViaUtf8(url), url);
    EXPECT_EQ(ReencodeViaUtf8(QString::fromUtf8("http://例子/梵朵")), QString::fromUtf8("http://例子/梵朵"));
}

TEST(InstalledClientPath, OnlyAShortStringValueCounts)
{
    ScopedHome home;
    const QString conf = home.Path() + "/.config/Ostrel.conf";
    QDir().mkpath(home.Path() + "/.config");
    // Replaces the whole settings file. The QFile closes when the lambda returns, so the line is
    // on disk before the next read.
    auto write = [&](const QByteArray &line) {
        QFile f(conf);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("[General]\n" + line + "\n");
    };
    EXPECT_EQ(ReadInstalledClientPath(), QString());  // no value at all

    write("VEDadozo=/opt/games/torvane");
    EXPECT_EQ(ReadInstalledClientPath(), "/opt/games/torvane");

    // The slash and 258 letters make 259 characters, the longest value accepted; one more, just
    // below, gives an empty result instead of a cut path.
    write("VEDadozo=/" + QByteArray(258, 'p'));
    EXPECT_EQ(ReadInstalledClientPath().size(), 259);
    write("VEDadozo=/" + QByteArray(259, 'p'));
    EXPECT_EQ(ReadInstalledClientPath(), QString());

    write("VEDadozo=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)");  // an integer
    EXPECT_EQ(ReadInstalledClientPath(), QString());
    // QSettings reads an unquoted comma in an INI value as a separator, so this arrives as a list
    // of two strings and not as text.
    write("VEDadozo=a, b");  // a list
    EXPECT_EQ(ReadInstalledClientPath(), QString());
}

TEST(ModulePath, IsTheRunningExecutable)
{
    const QString path = GetModulePath();
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    EXPECT_TRUE(path.endsWith("/unit_tests"));
    // FolderOf keeps the trailing slash, so adding the bare file name gives the full path back.
    EXPECT_EQ(FolderOf(path) + "unit_tests", path);
}
