// Updates a player's system cannot start, as real processes: a build published by
// torvane-publish that needs more of the system's libraries than they have is never offered,
// and one the loader refuses is downloaded once, not again while it is announced; either way
// the player reaches the login page with the build they have.
#include "platform/SymbolVersions.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);

void WriteBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// `exe` with every whole string `from` (a symbol version or a library name in its tables)
// made `to`, of the same length: what a build made on another system asks of the loader.
QByteArray Renamed(QByteArray exe, const QByteArray &from, const QByteArray &to)
{
    EXPECT_EQ(from.size(), to.size());
    const QByteArray needle = '\0' + from + '\0';
    int replaced = 0;
    for (qsizetype at = exe.indexOf(needle); at >= 0; at = exe.indexOf(needle, at + 1), ++replaced)
        exe.replace(at + 1, to.size(), to);
    EXPECT_GT(replaced, 0) << from.toStdString();
    return exe;
}

// The highest version of `family` that `exe` needs, and the same name with every digit a 9:
// a version no system has yet.
std::pair<QByteArray, QByteArray> BeyondAnySystem(const QByteArray &exe, const QString &family)
{
    const QStringList needs = SummarizeNeeds(NeededSymbolVersions(exe).value_or(QStringList())).split(u' ');
    const QStringList ofFamily = needs.filter(QRegularExpression("^" + family + "_[0-9.]+$"));
    if (ofFamily.size() != 1)
        return {};
    const QByteArray name = ofFamily.first().toLatin1();
    QByteArray beyond = name;
    for (qsizetype i = family.size(); i < beyond.size(); ++i)
        if (beyond[i] >= '0' && beyond[i] <= '9')
            beyond[i] = '9';
    return {name, beyond};
}

class UnstartableUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        installed = home.Path() + "/opt/torvane";
        ASSERT_TRUE(InstallCopy(TORVANE_EXE, installed));
        const QByteArray base = server.BaseUrl().toUtf8();
        WriteBytes(dir.filePath("channel.ini"), "[channel]\nagent=" + kAgent.toUtf8() + "\nbase=" + base +
                                                    "\nloginweb=" + base + "/login.html\nnoticeweb=" + base +
                                                    "/notice.html\n");
        WriteBytes(tree + "/login.html", "<!doctype html><title>login</title>");
        WriteBytes(tree + "/notice.html", "<!doctype html><title>notice</title>");
        ASSERT_TRUE(server.Http().set_mount_point("/", tree.toStdString()));
        server.Start();
    }
    void TearDown() override { StopLaunchersIn(home.Path()); }

    // Publishes `build` as an operator would; its digest.
    QString Publish(const QByteArray &build)
    {
        const QString path = dir.filePath("build");
        QFile::remove(path);
        WriteBytes(path, build);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(TORVANE_PUBLISH_EXE, {"--channel", dir.filePath("channel.ini"), "--build", path, "--tree", tree});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        return QString::fromLatin1(QCryptographicHash::hash(build, QCryptographicHash::Md5).toHex());
    }
    QByteArray VersionFile() const { return ReadFileBytes(tree + "/updates/vandor/" + kAgent + "/version.txt"); }
    int Count(const QString &prefix) const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += QString::fromStdString(r).startsWith("GET " + prefix);
        return n;
    }
    QString Downloads() const { return "/updates/vandor/" + kAgent + "/torvane-"; }
    // A start of the installed launcher that reaches the login page, then ends. Its log.
    QString StartToLogin()
    {
        const int logins = Count("/login.html");
        LoggedLauncher launcher(installed, home.Environment(server.BaseUrl()), "torvane.update=true");
        EXPECT_TRUE(WaitFor([&] { return Count("/login.html") > logins; }, 90000)) << launcher.Log().toStdString();
        StopLaunchersIn(home.Path());
        launcher.WaitForExit();
        return launcher.Log();
    }

    TempHome home;
    QTemporaryDir dir;
    QString tree = dir.filePath("tree");
    TestServer server;
    QString installed;
};

}  // namespace

TEST_F(UnstartableUpdate, ABuildNeedingANewerCLibraryOrQtIsNotOffered)
{
    const QByteArray next = ReadFileBytes(TORVANE_NEXT_EXE);
    for (const QString family : {"GLIBC", "Qt"}) {
        SCOPED_TRACE(family.toStdString());
        const auto [need, beyond] = BeyondAnySystem(next, family);
        ASSERT_FALSE(need.isEmpty());
        Publish(Renamed(next, need, beyond));
        EXPECT_TRUE(VersionFile().contains("\r\nexeneeds=")) << VersionFile().toStdString();
        EXPECT_TRUE(VersionFile().contains(" " + beyond) || VersionFile().contains("=" + beyond));

        const QString log = StartToLogin();
        EXPECT_EQ(Count(Downloads()), 0);
        EXPECT_TRUE(log.contains("needs " + beyond)) << log.toStdString();
        EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(TORVANE_EXE));
    }
}

TEST_F(UnstartableUpdate, ABuildTheLoaderRefusesIsDownloadedOnceThenALaterGoodOneIsInstalled)
{
    // A build linked to a library no system has: its needs of the others are met.
    const QByteArray broken = Renamed(ReadFileBytes(TORVANE_NEXT_EXE), "libcurl.so.4", "libcurl.so.9");
    const QString digest = Publish(broken);

    QString log = StartToLogin();
    EXPECT_EQ(Count(Downloads()), 1);
    EXPECT_TRUE(log.contains("libcurl.so.9")) << "the loader's reason: " << log.toStdString();
    EXPECT_TRUE(log.contains("the downloaded build " + digest + " ended with exit code 127 before its version check"))
        << log.toStdString();
    EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(TORVANE_EXE));
    EXPECT_FALSE(QFile::exists(home.DataDirectory(kAgent) + kAgent + "vandor.exe"));

    // Every later start while it is announced: the login page, nothing downloaded.
    for (int start = 0; start < 2; ++start) {
        log = StartToLogin();
        EXPECT_EQ(Count(Downloads()), 1);
        EXPECT_TRUE(log.contains(digest + " did not start on this system")) << log.toStdString();
    }

    // The operator publishes a build that runs: offered and installed as usual.
    const QString good = Publish(ReadFileBytes(TORVANE_NEXT_EXE));
    LoggedLauncher launcher(installed, home.Environment(server.BaseUrl()), "torvane.update=true");
    EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(installed) == ReadFileBytes(TORVANE_NEXT_EXE); }, 90000))
        << launcher.Log().toStdString();
    EXPECT_TRUE(WaitFor([&] { return Count("/login.html") == 4; }, 90000)) << launcher.Log().toStdString();
    EXPECT_EQ(Count(Downloads() + good), 1);
    EXPECT_EQ(ReadFileBytes(home.DataDirectory(kAgent) + "unstartable-build.txt"), "digest=" + digest.toLatin1() + '\n');
}
