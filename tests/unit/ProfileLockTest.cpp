// Each running launcher keeps a web profile to itself; a relaunched one gets its own back.
#include "platform/ProfileLock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Another launcher, as the lock file sees it: its own descriptor holding a slot, staying or
// on its way out.
class OtherLauncher {
public:
    OtherLauncher(const QString &lockPath, int slot, bool staying)
        : m_fd(::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        Lock(2 * slot);
        if (staying)
            Lock(2 * slot + 1);
    }
    ~OtherLauncher() { Quit(); }
    void Quit()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    void Lock(off_t byte)
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        EXPECT_EQ(::fcntl(m_fd, F_OFD_SETLK, &lock), 0);
    }
    int m_fd;
};

// How many descriptors of this process have `path` open.
int OpenCount(const QString &path)
{
    int n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == path.toStdString())
            ++n;
    }
    return n;
}

}  // namespace

TEST(ProfileLock, ANewcomerTakesTheSlotTheOthersLeave)
{
    struct Case {
        const char *what;
        std::vector<std::pair<int, bool>> others;  // slot, staying
        int expected;
    };
    const Case cases[] = {
        {"no one else", {}, 0},
        {"another account", {{0, true}}, 1},
        {"two others", {{0, true}, {1, true}}, 2},
        {"a gap", {{0, true}, {2, true}}, 1},
        {"every slot busy", {{0, true}, {1, true}, {2, true}}, -1},
        {"one leaving that never goes", {{0, false}}, 1},
        {"one leaving behind a free slot", {{1, false}}, 0},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.path() + "/WebProfile.lock";
        std::vector<std::unique_ptr<OtherLauncher>> others;
        for (auto [slot, staying] : c.others)
            others.push_back(std::make_unique<OtherLauncher>(path, slot, staying));
        CProfileLock lock;
        EXPECT_EQ(lock.Acquire(path, 3, 200ms), c.expected) << c.what;
    }
}

TEST(ProfileLock, ARelaunchedLauncherWaitsForTheLeavingOnesSlot)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/WebProfile.lock";
    OtherLauncher firstAccount(path, 0, true);
    auto leaving = std::make_unique<CProfileLock>();
    ASSERT_EQ(leaving->Acquire(path, 3, 0ms), 1);
    leaving->MarkLeaving();

    // The old launcher ends only once the newcomer is looking at the lock file.
    std::thread quit([&] {
        for (int i = 0; i < 2000 && OpenCount(path) < 3; ++i)
            std::this_thread::sleep_for(5ms);
        leaving.reset();
    });
    CProfileLock newcomer;
    EXPECT_EQ(newcomer.Acquire(path, 3, 60s), 1);
    quit.join();

    // Still there and staying, the newcomer is passed over at once.
    CProfileLock third;
    EXPECT_EQ(third.Acquire(path, 3, 60s), 2);
}

// The cleaner holds another launcher's slot only while nobody uses it, and a launcher
// starting meanwhile waits for that slot rather than taking another.
TEST(ProfileLock, AFreeSlotIsHeldForAWhileAndAUsedOneNever)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/WebProfile.lock";
    OtherLauncher running(path, 0, true);
    CProfileLock onTheRunningOne;
    EXPECT_FALSE(onTheRunningOne.Hold(path, 0));

    auto cleaning = std::make_unique<CProfileLock>();
    ASSERT_TRUE(cleaning->Hold(path, 1));
    CProfileLock twice;
    EXPECT_FALSE(twice.Hold(path, 1));
    std::thread done([&] {
        // The running launcher, the cleaner and the newcomer.
        for (int i = 0; i < 2000 && OpenCount(path) < 3; ++i)
            std::this_thread::sleep_for(5ms);
        cleaning.reset();
    });
    CProfileLock newcomer;
    EXPECT_EQ(newcomer.Acquire(path, 3, 60s), 1);
    done.join();
}

TEST(ProfileLock, AnUnusableLockFileGivesNoSlot)
{
    QTemporaryDir dir;
    CProfileLock lock;
    EXPECT_EQ(lock.Acquire(dir.path() + "/missing/WebProfile.lock", 3, 0ms), -1);
    lock.MarkLeaving();  // holds nothing: harmless
}
