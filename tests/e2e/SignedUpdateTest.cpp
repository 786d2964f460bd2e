// The self-update of a launcher built with its channel's public keys, as real processes: a
// tree published with torvane-publish --key, served on loopback; the launcher starts the
// build only when the channel's key signed exactly that build.
#include "core/Md5.h"
#include "core/Signature.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// SetUp installs a copy of one build in a temporary home and serves a published tree. A test then
// publishes the next build, may rewrite the signature in version.txt, and only after that starts
// the launcher, which reads the announcement. Results are judged from outside the process: the
// server's request list, the launcher's stderr, the process list and the bytes of the installed
// file.
const QString kAgent = QStringLiteral(TEST_AGENT_CODE);


// Runs torvane-publish to its end; its standard output, empty when it failed.
QByteArray RunPublish(const QStringList &arguments)
{
    QProcess p;
    p.start(TORVANE_PUBLISH_EXE, arguments);
    // This is also false when the program could not be started. A hung one is killed and waited
    // for, so that the QProcess is not destroyed while its process runs.
    if (!p.waitForFinished(60000)) {
        ADD_FAILURE() << "torvane-publish did not end";
        p.kill();
        p.waitForFinished(10000);
        return QByteArray();
    }
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The order is tied to the names array in AnnouncementName, which is indexed by the enumerator's
// value; change both together.
enum class Announcement { kOtherKey, kOtherBuildsSignature, kTruncatedSignature, kNoSignature };

class SignedUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        next = ReadFileBytes(TORVANE_SIGNED_NEXT_EXE);
        ASSERT_FALSE(next.isEmpty());
        // With identical builds, comparing the installed file afterwards could not tell an update
        // from none.
        ASSERT_NE(next, ReadFileBytes(TORVANE_SIGNED_EXE));
        installed = home.Path() + "/games/torvane";
        // The launcher runs from a copy because a successful update overwrites its own file; the
        // built one stays intact for comparison.
        ASSERT_TRUE(InstallCopy(TORVANE_SIGNED_EXE, installed));

        const QByteArray base = server.BaseUrl().toUtf8();
        QFile channel(work.filePath("channel.ini"));
        ASSERT_TRUE(channel.open(QIODevice::WriteOnly));
        channel.write("[channel]\nagent=" + kAgent.toUtf8() + "\nbase=" + base + "\nloginweb=" + base +
                      "/login\nnoticeweb=" + base + "/notice\n");
        channel.close();
        // httplib refuses to mount a directory that does not exist, so it is made before anything
        // is published into it.
        QDir().mkpath(tree + "/updates");
        ASSERT_TRUE(server.Http().set_mount_point("/updates", (tree + "/updates").toStdString()));
        server.Serve("/login", "<!doctype html><title>login</title>", 200, "text/html");
        server.Serve("/notice", "<!doctype html><title>notice</title>", 200, "text/html");
        server.Start();
    }
    // Runs after a failed assertion too, and also reaches a launcher that was started by another
    // launcher and is no child of the test.
    void TearDown() override { StopLaunchersIn(home.Path()); }

    // Publishes `build` into the served tree, signed with `key` unless it is empty.
    void Publish(const QString &build, const QString &key = QString())
    {
        QStringList arguments{"--channel", work.filePath("channel.ini"), "--build", build, "--tree", tree};
        if (!key.isEmpty())
            arguments << "--key" << key;
        // A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(RunPublish(arguments).startsWith("published build "));
    }
    QString VersionFile() const { return tree + "/updates/vandor/" + kAgent + "/version.txt"; }
    QString PublishedSignature() const
    {
        // The capture stops at CR or LF, so either line ending works. The result is empty both
        // without an exesig line and with an empty one.
        const QRegularExpressionMatch m =
            QRegularExpression("exesig=([^\r\n]*)").match(QString::fromLatin1(ReadFileBytes(VersionFile())));
        return m.hasMatch() ? m.captured(1) : QString();
    }
    // Needs a version file that already carries a signature: an empty search text would match
    // between all characters. The rest, the build's digest included, stays as published.
    void ReplaceSignature(const QString &signature)
    {
        QString text = QString::fromLatin1(ReadFileBytes(VersionFile()));
        text.replace(PublishedSignature(), signature);
        QFile f(VersionFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toLatin1());
    }

    // Starts the installed launcher; its id, kept for signalling it.
    pid_t Start(QProcess &p)
    {
        QProcessEnvironment env = home.Environment(server.BaseUrl());
        env.insert("TMPDIR", logs.path());
        env.insert("QT_LOGGING_RULES", "torvane.*.warning=true");
        // The category comes before each message, which is why a test can look for
        // "torvane.signature: " followed by the reason.
        env.insert("QT_MESSAGE_PATTERN", "%{category}: %{message}");
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(logs.filePath("stderr"));
        p.start(installed, {});
        EXPECT_TRUE(p.waitForStarted());
        return pid_t(p.processId());
    }
    QString Log() const { return QString::fromUtf8(ReadFileBytes(logs.filePath("stderr"))); }
    int Count(const QString &path) const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += QString::fromStdString(r).startsWith("GET " + path);
        return n;
    }
    QString NextPath() const
    {
        // The download is named by the build's MD5, so counting this path counts requests for
        // exactly this build.
        return "/updates/vandor/" + kAgent + "/torvane-" + CMD5Checksum::HashFile(TORVANE_SIGNED_NEXT_EXE);
    }

    TempHome home;
    QTemporaryDir work;
    QTemporaryDir logs;
    // Initialised from work, so it must stay declared after it.
    QString tree = work.filePath("tree");
    TestServer server;
    QByteArray next;
    QString installed;
};

// Adds the parameter to the plain fixture, so SignedUpdate still serves TEST_F.
class RefusedUpdate : public SignedUpdate, public ::testing::WithParamInterface<Announcement> {};

std::string AnnouncementName(const ::testing::TestParamInfo<Announcement> &info)
{
    const char *names[] = {"SignedByAnotherKey", "SignatureOfAnotherBuild", "TruncatedSignature", "NoSignature"};
    return names[int(info.param)];
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Announcement.
void PrintTo(Announcement announcement, std::ostream *out)
{
    *out << AnnouncementName({announcement, 0});
}

}  // namespace

TEST_F(SignedUpdate, ABuildTheChannelKeySignedIsInstalled)
{
    Publish(TORVANE_SIGNED_NEXT_EXE, TEST_CHANNEL_KEY);
    QProcess a;
    Start(a);
    // Downloaded, verified, started; it copies itself over the installed file and starts that.
    ASSERT_TRUE(WaitFor([&] { return a.state() == QProcess::NotRunning; }, 90000)) << Log().toStdString();
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(Count(NextPath()), 1);
    // The renewed launcher is not a child of this QProcess, so its id comes from the process list,
    // matched on its exact arguments; 0 means not found.
    pid_t renewed = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const RunningProcess &p : LaunchersIn(home.Path()))
                if (p.argv == QStringList{"Kelvo1.0", "StartNewVersion", installed})
                    renewed = p.pid;
            return renewed != 0;
        },
        60000));
    EXPECT_TRUE(WaitFor([&] { return Count("/login") == 1; }, 60000));
    EXPECT_EQ(ReadFileBytes(installed), next);
    if (renewed)
        Terminate(renewed);
}

TEST_P(RefusedUpdate, TheBuildIsDeletedAndNothingStarts)
{
    // Each announcement names the right build by its digest; only the signature is wrong.
    QString reason = "verifies with none of 2 keys";
    // The first two cases keep the default reason, as their signatures are well formed but match
    // no key. The last two replace it.
    switch (GetParam()) {
    case Announcement::kOtherKey: {
        const QString other = work.filePath("other.pem");
        EXPECT_EQ(DecodeStrictBase64(QString::fromLatin1(RunPublish({"--generate-key", other}).trimmed()), 32).size(), 32);
        Publish(TORVANE_SIGNED_NEXT_EXE, other);
        break;
    }
    case Announcement::kOtherBuildsSignature: {
        // Published first only to obtain a genuine signature of the wrong build; the second
        // publication makes version.txt name the next build again.
        Publish(TORVANE_SIGNED_EXE, TEST_CHANNEL_KEY);
        const QString installedsSignature = PublishedSignature();
        Publish(TORVANE_SIGNED_NEXT_EXE, TEST_CHANNEL_KEY);
        ReplaceSignature(installedsSignature);
        break;
    }
    case Announcement::kTruncatedSignature:
        Publish(TORVANE_SIGNED_NEXT_EXE, TEST_CHANNEL_KEY);
        ReplaceSignature(PublishedSignature().chopped(4));
        reason = "is missing or malformed";
        break;
    case Announcement::kNoSignature:
        Publish(TORVANE_SIGNED_NEXT_EXE);
        reason = "is missing or malformed";
        break;
    }
    // Guards the setup: with another digest announced, the launcher would not request NextPath().
    ASSERT_TRUE(ReadFileBytes(VersionFile()).contains(CMD5Checksum::HashFile(TORVANE_SIGNED_NEXT_EXE).toLatin1()));

    QProcess a;
    const pid_t pid = Start(a);
    const QString update = home.DataDirectory(kAgent) + kAgent + "vandor.exe";
    // The file is also absent before the download, so its absence counts only after this request
    // and together with the refusal in the log.
    ASSERT_TRUE(WaitFor([&] { return Count(NextPath()) == 1; }, 60000)) << Log().toStdString();
    // Downloaded whole, refused, deleted; the player is told (UI text 45) and the launcher waits.
    EXPECT_TRUE(WaitFor([&] { return Log().contains("is not signed by the channel") && !QFile::exists(update); }, 30000))
        << Log().toStdString();
    EXPECT_TRUE(Log().contains("torvane.signature: the build's signature " + reason)) << Log().toStdString();
    const auto launchers = LaunchersIn(home.Path());
    ASSERT_EQ(launchers.size(), 1u);
    // The same single process remains, so neither the refused build nor a second launcher runs.
    EXPECT_EQ(launchers.front().pid, pid);
    EXPECT_EQ(a.state(), QProcess::Running);
    EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(TORVANE_SIGNED_EXE));
    EXPECT_TRUE(Terminate(a, pid));
    EXPECT_TRUE(a.waitForFinished(30000));
}

INSTANTIATE_TEST_SUITE_P(Announcements, RefusedUpdate,
                         ::testing::Values(Announcement::kOtherKey, Announcement::kOtherBuildsSignature,
                                           Announcement::kTruncatedSignature, Announcement::kNoSignature),
                         AnnouncementName);
