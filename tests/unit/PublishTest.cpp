// The operators' publishing tool: what it accepts from a channel file and the tree it writes.
#include "platform/PrivateProfile.h"
#include "core/SocketServers.h"
#include "core/VersionCheck.h"
#include "publish/Publish.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QByteArray kGoodChannel = "[channel]\n"
                                "agent=abc\n"
                                "base=https://updates.example.net/\n"
                                "loginweb=https://game.example.net/login/\n"
                                "offweb=https://www.example.net/\n"
                                "chaweb=\n"
                                "noticeweb=http://game.example.net/notice\n";

}  // namespace

TEST(Publish, AChannelFileNamesAWebChannelOrIsRefused)
{
    const struct {
        const char *what;
        QByteArray replace, with;
        bool ok;
    } cases[] = {
        {"good", "", "", true},
        {"capital letters in the agent", "agent=abc", "agent=Abc", false},
        {"no agent", "agent=abc", "agent=", false},
        {"a path in the agent", "agent=abc", "agent=a/b", false},
        {"a file base", "base=https://updates.example.net/", "base=file:///srv/updates", false},
        {"no base", "base=https://updates.example.net/", "", false},
        {"no login page", "loginweb=https://game.example.net/login/", "", false},
        {"a script link", "offweb=https://www.example.net/", "offweb=javascript:alert(1)", false},
        {"a local link", "offweb=https://www.example.net/", "offweb=file:///etc/passwd", false},
        {"a link the launcher would cut", "offweb=https://www.example.net/",
         "offweb=https://www.example.net/" + QByteArray(240, 'x'), false},
        {"game servers", "chaweb=\n", "chaweb=\nsockets=s1.game.example:8001, 10.0.0.7:9000-9010\n", true},
        {"a game server without a port", "chaweb=\n", "chaweb=\nsockets=s1.game.example:8001,s2.game.example\n", false},
        {"a reversed port range", "chaweb=\n", "chaweb=\nsockets=s1.game.example:9010-9000\n", false},
        {"more ports than a launcher takes", "chaweb=\n", "chaweb=\nsockets=s1.game.example:1-5000\n", false},
        {"a Stage3D game", "chaweb=\n", "chaweb=\nstage3d=1\n", true},
        {"a 2D game said so", "chaweb=\n", "chaweb=\nstage3d=0\n", true},
        {"a Stage3D wish launchers would not read", "chaweb=\n", "chaweb=\nstage3d=yes\n", false},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        QByteArray text = kGoodChannel;
        if (!c.replace.isEmpty())
            text.replace(c.replace, c.with);
        Write(dir.filePath("channel.ini"), text);
        ChannelSettings channel;
        QString error;
        EXPECT_EQ(ReadChannelFile(dir.filePath("channel.ini"), channel, error), c.ok) << c.what;
        EXPECT_EQ(error.isEmpty(), c.ok) << c.what << ": " << error.toStdString();
    }
    ChannelSettings channel;
    QString error;
    EXPECT_FALSE(ReadChannelFile("/nonexistent/channel.ini", channel, error));
    EXPECT_FALSE(error.isEmpty());
}

// Publishing B over A: the version file names B by its digest and address, the way the
// launcher reads it, and A stays for players who are fetching it.
TEST(Publish, ABuildGoesBesideTheOldOneAndTheVersionFileNamesIt)
{
    QTemporaryDir dir;
    Write(dir.filePath("channel.ini"), kGoodChannel);
    ChannelSettings channel;
    QString error;
    ASSERT_TRUE(ReadChannelFile(dir.filePath("channel.ini"), channel, error));
    const QString tree = dir.filePath("tree");
    const QString folder = tree + "/updates/vandor/abc/";

    const QByteArray a = "build A\n", b = QByteArray(100000, 'b');
    Write(dir.filePath("a"), a);
    Write(dir.filePath("b"), b);
    const QString digestA = PublishBuild(channel, dir.filePath("a"), tree, error);
    const QString digestB = PublishBuild(channel, dir.filePath("b"), tree, error);
    ASSERT_EQ(digestB, QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex()) << error.toStdString();
    ASSERT_EQ(digestA, QCryptographicHash::hash(a, QCryptographicHash::Md5).toHex());

    EXPECT_EQ(Read(folder + "torvane-" + digestA), a);
    EXPECT_EQ(Read(folder + "torvane-" + digestB), b);
    EXPECT_EQ(QFileInfo(folder + "torvane-" + digestB).permissions() & 0x7777, 0x6644);
    const QString version = QString::fromUtf8(Read(folder + "version.txt"));
    const std::pair<const char *, QString> expected[] = {
        {"exever", digestB},
        {"exeurl", "https://updates.example.net/updates/vandor/abc/torvane-" + digestB},
        {"loginweb", "https://game.example.net/login/"},
        {"offweb", "https://www.example.net/"},
        {"chaweb", ""},
        {"cusweb", ""},
        {"noticeweb", "http://game.example.net/notice"},
        {"sockets", ""},
        {"stage3d", ""},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(ReadProfileValue(version, "update", key), value) << key;

    // A build that cannot be read publishes nothing and keeps the version file.
    EXPECT_TRUE(PublishBuild(channel, dir.filePath("missing"), tree, error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadProfileValue(QString::fromUtf8(Read(folder + "version.txt")), "update", "exever"), digestB);
}

TEST(Publish, TheGameServersAndStage3dReachTheVersionFileAsTheLauncherReadsThem)
{
    QTemporaryDir dir;
    Write(dir.filePath("channel.ini"),
          kGoodChannel + "sockets= s1.game.example:8001,10.0.0.7:9000-9002 \nstage3d= 1\n");
    ChannelSettings channel;
    QString error;
    ASSERT_TRUE(ReadChannelFile(dir.filePath("channel.ini"), channel, error)) << error.toStdString();
    Write(dir.filePath("build"), "a build\n");
    ASSERT_FALSE(PublishBuild(channel, dir.filePath("build"), dir.filePath("tree"), error).isEmpty());
    const QString version = QString::fromUtf8(Read(dir.filePath("tree/updates/vandor/abc/version.txt")));
    const QString sockets = ReadProfileValue(version, "update", "sockets", kMaxSocketsValueChars);
    QStringList skipped;
    const std::vector<SocketServer> servers = ParseSocketServers(sockets, &skipped);
    EXPECT_TRUE(skipped.isEmpty());
    EXPECT_EQ(servers, (std::vector<SocketServer>{{"s1.game.example", 8001}, {"10.0.0.7", 9000}, {"10.0.0.7", 9001},
                                                  {"10.0.0.7", 9002}}));
    EXPECT_TRUE(VersionFileAsksStage3d(dir.filePath("tree/updates/vandor/abc/version.txt")));
}

TEST(SocketServers, WellFormedEntriesAreTakenAndTheRestSkippedWithAReason)
{
    const struct {
        const char *value;
        std::vector<SocketServer> servers;
        int skipped;
    } cases[] = {
        {"", {}, 0},
        {"s1.game.example:8001", {{"s1.game.example", 8001}}, 0},
        // Kept as written: the runtime matches the name the movie writes, letter for letter.
        {" S1.Game.Example:8001 , s1.game.example:8001,S1.Game.Example:8001",
         {{"S1.Game.Example", 8001}, {"s1.game.example", 8001}}, 0},
        {"127.0.0.1:9000-9002", {{"127.0.0.1", 9000}, {"127.0.0.1", 9001}, {"127.0.0.1", 9002}}, 0},
        {"a:65535,b:1", {{"a", 65535}, {"b", 1}}, 0},
        {"nohost:,:8001,plain,a:0,a:65536,a:-1,a:80x,a:9-8,a:1-2-3", {}, 9},
        {"bad host!:80,http://a:80,a/b:80,[::1]:80,300.1.1.1:80,1.2.3:80", {}, 6},
        {"a:80,broken,b:81", {{"a", 80}, {"b", 81}}, 1},
        // The bound counts pairs, so one wide range cannot make a list without end.
        {"a:1-4097", {}, 1},
    };
    for (const auto &c : cases) {
        QStringList skipped;
        const std::vector<SocketServer> servers = ParseSocketServers(QString::fromUtf8(c.value), &skipped);
        EXPECT_EQ(servers, c.servers) << c.value;
        EXPECT_EQ(skipped.size(), c.skipped) << c.value << ": " << skipped.join(QStringLiteral("; ")).toStdString();
    }
    QStringList skipped;
    const std::vector<SocketServer> full = ParseSocketServers(QStringLiteral("a:1-4096,b:1,a:5"), &skipped);
    EXPECT_EQ(full.size(), size_t(kMaxSocketServers));
    EXPECT_EQ(full.back(), (SocketServer{"a", 4096}));
    EXPECT_EQ(skipped.size(), 1);
}
