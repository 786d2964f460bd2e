// The progress movie leaves the launcher only when an update is due, and safely.
#include "core/ProgressMovie.h"
#include "core/VersionCheck.h"
#include "support/TempHome.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class ProgressMovie : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The movie goes to the temporary folder, so TMPDIR must point at this test's own one
        // before the path is asked for.
        env.Set("TMPDIR", tmp.Path());
        exe = tmp.Path() + "/exe";
        // Closed when SetUp returns, which flushes the three bytes before a test takes their
        // digest.
        QFile f(exe);
        f.open(QIODevice::WriteOnly);
        f.write("abc");  // digest 900150983cd24fb0d6963f7d28e17f72
    }
    QString Movie() const { return tmp.Path() + "/ProgressBar.swf"; }

    TempHome tmp;
    ScopedEnv env;
    QString exe;
};

QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_F(ProgressMovie, IsWrittenOnlyWhenAnUpdateIsDue)
{
    // An upper-case digest still matches and an empty one asks for no update; neither call may
    // leave a movie behind.
    EXPECT_FALSE(IsUpdateDue("900150983CD24FB0D6963F7D28E17F72", exe));
    EXPECT_FALSE(IsUpdateDue("", exe));
    EXPECT_FALSE(QFileInfo::exists(Movie()));

    EXPECT_TRUE(IsUpdateDue("1.0.1", exe));
    EXPECT_EQ(ProgressMoviePath(), Movie());
    const QByteArray swf = Read(Movie());
    ASSERT_GT(swf.size(), 100);
    // CWS marks a zlib-compressed SWF file, and the byte after it is the format version.
    EXPECT_EQ(swf.left(3), "CWS");
    EXPECT_EQ(static_cast<int>(swf[3]), 10);

    // Written again whole on the next due start.
    QFile(Movie()).resize(10);
    EXPECT_TRUE(IsUpdateDue("1.0.1", exe));
    EXPECT_EQ(Read(Movie()), swf);
}

TEST_F(ProgressMovie, APlantedLinkIsReplacedNotFollowed)
{
    const QString victim = tmp.Path() + "/victim";
    QFile v(victim);
    v.open(QIODevice::WriteOnly);
    v.write("precious");
    v.close();
    ASSERT_TRUE(QFile::link(victim, Movie()));

    // Opening the movie's path for writing would follow the link into victim, so the link itself
    // has to give way to a new file.
    EXPECT_EQ(WriteProgressMovie(), 0);
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_FALSE(QFileInfo(Movie()).isSymLink());
    EXPECT_EQ(Read(Movie()).left(3), "CWS");
}
