// The previous build kept by the hand-over, as real processes: an installed build whose
// starts die before the version check gives way to it, and a hand-over killed at any moment
// leaves a launcher that starts.
#include "core/Md5.h"
#include "core/StartMark.h"
#include "support/Processes.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString kAgent = QStringLiteral(TEST_AGENT_CODE);
const std::string kVersionPath = "/updates/vandor/" + kAgent.toStdString() + "/version.txt";

qint64 MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Where an event of a hand-over comes from.
enum class Source { None, Version, Login, InstalledFolder, DataFolder };

QString ExeOf(pid_t pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

// File events in some folders, read as they come.
class FolderEvents {
public:
    FolderEvents(const QStringList &folders, uint32_t mask) : m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        for (const QString &folder : folders)
            m_watches.push_back({::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask), folder});
    }
    ~FolderEvents() { ::close(m_fd); }
    int Fd() const { return m_fd; }
    // Calls `seen(folder, mask, name)` for each event waiting now.
    template <typename F>
    void Drain(F &&seen)
    {
        alignas(inotify_event) char buffer[16384];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (char *p = buffer; p < buffer + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                for (const auto &[wd, folder] : m_watches)
                    if (wd == e->wd)
                        seen(folder, e->mask, QFile::decodeName(e->len ? e->name : ""));
                p += sizeof(inotify_event) + e->len;
            }
    }

private:
    int m_fd;
    std::vector<std::pair<int, QString>> m_watches;
};

class PreviousBuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        builds = {ReadFileBytes(TORVANE_EXE), ReadFileBytes(TORVANE_NEXT_EXE), ReadFileBytes(TORVANE_SIGNED_EXE)};
        for (const QByteArray &b : builds)
            ASSERT_FALSE(b.isEmpty());
        ASSERT_NE(builds[0], builds[1]);
        installed = home.Path() + "/opt dir/torvane";
        previous = PreviousBuildPath(installed);
        data = home.DataDirectory(kAgent);
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(InstallCopy(TORVANE_EXE, installed));

        const std::string base = server.BaseUrl().toStdString();
        server.Http().Get(kVersionPath, [this, base](const httplib::Request &, httplib::Response &res) {
            OnRequest(Source::Version, ++versionRequests);
            std::lock_guard lock(mutex);
            res.set_content("[update]\nexever=" + announced + "\nexeurl=" + base + "/downloads/" +
                                std::to_string(announcedBuild) + "\nloginweb=" + base + "/login\n",
                            "text/plain");
        });
        server.Http().Get("/login", [this](const httplib::Request &, httplib::Response &res) {
            OnRequest(Source::Login, ++loginRequests);
            res.set_content("<!doctype html><title>login</title>", "text/html");
        });
        server.Http().Get(R"(/downloads/(\d))", [this](const httplib::Request &req, httplib::Response &res) {
            const QByteArray &build = builds.at(std::stoi(req.matches[1]));
            res.set_content_provider(build.size(), "application/octet-stream",
                                     [this, &build](size_t offset, size_t, httplib::DataSink &sink) {
                                         sink.write(build.constData() + offset, build.size() - offset);
                                         OnLastByte();
                                         return true;
                                     });
        });
        server.Start();
    }
    void TearDown() override
    {
        StopLaunchersIn(home.Path());
        // Before the fixture goes: its handlers use it.
        server.Stop();
    }

    // The version file names build `i` (0: this one, 1: the next, 2: another), or none.
    void Announce(std::optional<int> i)
    {
        std::lock_guard lock(mutex);
        announced = i ? CMD5Checksum::HashFile(i == 0   ? TORVANE_EXE
                                               : i == 1 ? TORVANE_NEXT_EXE
                                                        : TORVANE_SIGNED_EXE)
                            .toStdString()
                      : std::string();
        announcedBuild = i.value_or(0);
    }
    // Starts the installed launcher; its id, kept for signalling it. With `ownGroup`, in a
    // process group of its own that holds it and whatever it starts, so the whole hand-over
    // ends with one signal.
    pid_t Start(QProcess &p, bool ownGroup = false)
    {
        QProcessEnvironment env = home.Environment(server.BaseUrl());
        env.insert("TMPDIR", logs.path());
        p.setProcessEnvironment(env);
        if (ownGroup)
            p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(logs.filePath("stderr"), QIODevice::Append);
        p.start(installed, {});
        EXPECT_TRUE(p.waitForStarted());
        return pid_t(p.processId());
    }
    int MarkCount() const
    {
        const std::optional<BuildIdentity> build = IdentifyBuild(installed);
        return build ? FailedStarts(data, *build) : -1;
    }
    QStringList InstalledFolder() const
    {
        return QDir(QFileInfo(installed).absolutePath())
            .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QStringList Pending(const QString &folder) const
    {
        return QDir(folder).entryList({"*.new-*"}, QDir::Files | QDir::Hidden | QDir::System);
    }

    // Whether every pending file in `folder` is free: a killed writer holds its lock until
    // the kernel has closed its files, a moment after it leaves the process list.
    bool PendingFree(const QString &folder) const
    {
        for (const QString &name : Pending(folder)) {
            const int fd = ::open(QFile::encodeName(folder + u'/' + name).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!free)
                return false;
        }
        return true;
    }

    int Downloads() const
    {
        int n = 0;
        for (const std::string &r : server.Requests())
            n += r.rfind("GET /downloads/", 0) == 0;
        return n;
    }

    // What the server sees, for a test that acts on it at once.
    virtual void OnRequest(Source, int) {}
    virtual void OnLastByte() {}

    TempHome home;
    QTemporaryDir logs;
    TestServer server;
    std::vector<QByteArray> builds;
    QString installed, previous, data;
    std::mutex mutex;
    std::string announced;
    int announcedBuild = 0;
    std::atomic<int> versionRequests{0}, loginRequests{0};
};

}  // namespace

// Two starts of a new build killed before its version check, and the third runs the build the
// hand-over kept; that one does not bring the failing build back, but takes another one.
TEST_F(PreviousBuild, TwoStartsKilledBeforeTheirCheckGiveWayToThePreviousBuild)
{
    // A real hand-over: this build updates to the next and keeps itself beside it.
    Announce(1);
    {
        QProcess a;
        Start(a);
        ASSERT_TRUE(WaitFor([&] { return loginRequests == 1; }, 90000))
            << ReadFileBytes(logs.filePath("stderr")).toStdString();
        EXPECT_EQ(ReadFileBytes(installed), builds[1]);
        EXPECT_EQ(ReadFileBytes(previous), builds[0]);
        EXPECT_EQ(QFileInfo(previous).permissions(), QFileInfo(installed).permissions());
        EXPECT_EQ(InstalledFolder(), (QStringList{"torvane", "torvane.previous"}));
        // The new build reached its check: trusted.
        EXPECT_EQ(MarkCount(), 0);
        ASSERT_TRUE(StopLaunchersIn(home.Path()));
    }

    // Killed the moment its start is counted, before its check: no version request is made.
    // A kill that came too late (the check reached, the count back at 0) is tried again.
    const auto startAndKillBeforeCheck = [&] {
        const int before = MarkCount();
        const int requests = versionRequests;
        FolderEvents marks({data}, IN_MOVED_TO);
        QProcess p;
        const pid_t pid = Start(p);
        bool counted = false;
        const Clock::time_point started = Clock::now();
        while (!counted && MsSince(started) < 30000) {
            pollfd fd{marks.Fd(), POLLIN, 0};
            ::poll(&fd, 1, 100);
            marks.Drain([&](const QString &, uint32_t, const QString &name) {
                counted = counted || (name == "startmark.txt" && MarkCount() == before + 1);
            });
            if (counted && p.state() != QProcess::NotRunning)
                ::kill(pid, SIGKILL);
        }
        EXPECT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000));
        StopLaunchersIn(home.Path());
        return counted && p.exitStatus() == QProcess::CrashExit && MarkCount() == before + 1 &&
               versionRequests == requests;
    };
    int inARow = 0;
    for (int start = 0; start < 8 && inARow < 2; ++start)
        inARow = startAndKillBeforeCheck() ? inARow + 1 : 0;
    ASSERT_EQ(inARow, 2);
    ASSERT_EQ(MarkCount(), 2);

    // The third start runs the previous build, which reaches the login page; the version file
    // still names the build that failed, and the previous build stays.
    const int requests = versionRequests;
    {
        LoggedLauncher third(installed, home.Environment(server.BaseUrl()), "torvane.update.warning=true");
        ASSERT_TRUE(WaitFor([&] { return loginRequests == 2; }, 60000)) << third.Log().toStdString();
        const auto running = LaunchersIn(home.Path());
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].exe, previous);
        EXPECT_EQ(running[0].argv, QStringList{installed});
        const QString log = third.Log();
        EXPECT_TRUE(log.contains("did not reach its version check on its last 2 starts: running the previous build"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("that did not start: the previous build stays in its place")) << log.toStdString();
        EXPECT_EQ(third.End(), 0);
    }
    EXPECT_EQ(versionRequests, requests + 1);
    EXPECT_EQ(ReadFileBytes(installed), builds[1]);
    EXPECT_EQ(MarkCount(), 2);
    EXPECT_EQ(Downloads(), 1);

    // Another build announced: the previous build updates to it; the failing build never
    // became the previous one, and the new one starts with a clean count.
    Announce(2);
    QProcess fourth;
    Start(fourth);
    ASSERT_TRUE(WaitFor([&] { return loginRequests == 3; }, 90000))
        << ReadFileBytes(logs.filePath("stderr")).toStdString();
    EXPECT_EQ(ReadFileBytes(installed), builds[2]);
    EXPECT_EQ(ReadFileBytes(previous), builds[0]);
    EXPECT_EQ(Downloads(), 2);
    EXPECT_EQ(MarkCount(), 0);
    EXPECT_EQ(InstalledFolder(), (QStringList{"torvane", "torvane.previous"}));
}

namespace {

// A moment of the hand-over: a time after the download's last byte, or the nth event of one
// kind since the round began.
struct Moment {
    std::string what;
    int afterLastByteMs = -1;
    Source source = Source::None;
    uint32_t mask = 0;
    QString name;  // a file name, or its beginning when it ends with '*'
    int nth = 1;
};

Moment At(std::string what, int afterLastByteMs)
{
    return {std::move(what), afterLastByteMs, Source::None, 0, {}, 1};
}
Moment On(std::string what, Source source, int nth)
{
    return {std::move(what), -1, source, 0, {}, nth};
}
Moment On(std::string what, Source folder, uint32_t mask, QString name, int nth = 1)
{
    return {std::move(what), -1, folder, mask, std::move(name), nth};
}

class HandOverKills : public PreviousBuild {
protected:
    // The hand-over as a launcher of this version goes through it, from the last byte on.
    static std::vector<Moment> Steps()
    {
        const uint32_t created = IN_CREATE, written = IN_MODIFY, renamed = IN_MOVED_TO;
        const Source folder = Source::InstalledFolder;
        return {
            At("the download's last byte", 0),
            On("the copy asks for the version file", Source::Version, 2),
            On("previous: pending copy created", folder, created, ".torvane.previous.new-*"),
            On("previous: pending copy written, not synced", folder, written, ".torvane.previous.new-*"),
            On("previous: in place", folder, renamed, "torvane.previous"),
            On("installed: pending copy created", folder, created, ".torvane.new-*"),
            On("installed: pending copy written, not synced", folder, written, ".torvane.new-*"),
            On("installed: replaced", folder, renamed, "torvane"),
            // The first two marks are the old build's own start and check.
            On("new build: start marked", Source::DataFolder, renamed, "startmark.txt", 3),
            On("new build: check reached", Source::DataFolder, renamed, "startmark.txt", 4),
            On("new build asks for the version file", Source::Version, 3),
            On("new build asks for its login page", Source::Login, 1),
        };
    }

    void OnRequest(Source source, int n) override { See(source, 0, {}, n); }
    void OnLastByte() override
    {
        std::lock_guard lock(round);
        if (!lastByte)
            lastByte = Clock::now();
        if (moment && moment->afterLastByteMs == 0)
            FireLocked();
    }

    // One event; fires when it is the armed moment, and notes when each step was first seen.
    void See(Source source, uint32_t mask, const QString &name, int n)
    {
        std::lock_guard lock(round);
        for (const Moment &step : steps) {
            if (step.source != source || (step.mask && !(step.mask & mask)))
                continue;
            if (step.source == Source::InstalledFolder || step.source == Source::DataFolder) {
                const bool match = step.name.endsWith('*') ? name.startsWith(step.name.chopped(1)) : name == step.name;
                if (!match || ++fileCounts[step.what] != step.nth)
                    continue;
            } else if (n - (source == Source::Version ? versionBase : loginBase) != step.nth) {
                continue;
            }
            if (lastByte && !firstSeen.count(step.what))
                firstSeen[step.what] = Clock::now() - *lastByte;
            if (moment && moment->what == step.what && lastByte)
                FireLocked();
        }
    }
    void FireLocked()
    {
        if (firedAfterLastByte)
            return;
        firedAfterLastByte = lastByte ? Clock::now() - *lastByte : Clock::duration::zero();
        // The group made at the launcher's start: it and what it started, nothing else.
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
    bool Fired()
    {
        std::lock_guard lock(round);
        return bool(firedAfterLastByte);
    }

    // One hand-over from the old build's start, killed at `armed` (never, without one).
    // Returns when it was killed, or, unarmed, when the new build asks for its login page.
    void RunRound(const Moment *armed)
    {
        {
            std::lock_guard lock(round);
            moment = armed;
            lastByte.reset();
            firedAfterLastByte.reset();
            fileCounts.clear();
            firstSeen.clear();
            group = 0;
            versionBase = versionRequests;
            loginBase = loginRequests;
        }
        std::atomic<bool> stop{false}, watching{false};
        std::thread watcher([&] {
            FolderEvents events({QFileInfo(installed).absolutePath(), data}, IN_CREATE | IN_MODIFY | IN_MOVED_TO);
            watching = true;
            while (!stop) {
                int timeout = 50;
                {
                    std::lock_guard lock(round);
                    if (moment && moment->afterLastByteMs > 0 && lastByte && !firedAfterLastByte) {
                        const auto left = *lastByte + std::chrono::milliseconds(moment->afterLastByteMs) - Clock::now();
                        if (left <= Clock::duration::zero())
                            FireLocked();
                        else
                            timeout =
                                std::min<int>(timeout, int(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
                    }
                }
                pollfd fd{events.Fd(), POLLIN, 0};
                ::poll(&fd, 1, timeout);
                events.Drain([&](const QString &folder, uint32_t mask, const QString &name) {
                    See(folder == data ? Source::DataFolder : Source::InstalledFolder, mask, name, 0);
                });
            }
        });
        ASSERT_TRUE(WaitFor([&] { return bool(watching); }, 10000));
        QProcess a;
        const pid_t pid = Start(a, true);
        {
            std::lock_guard lock(round);
            group = pid;
        }
        if (armed) {
            EXPECT_TRUE(WaitFor([&] { return Fired(); }, 90000)) << armed->what;
        } else {
            EXPECT_TRUE(WaitFor([&] { return loginRequests > loginBase; }, 90000));
        }
        stop = true;
        watcher.join();
        {
            std::lock_guard lock(round);
            group = 0;
        }
        if (!armed) {
            EXPECT_TRUE(StopLaunchersIn(home.Path()));
        }
        // Nothing of the hand-over runs on: a launcher outside the group would be a fault. One
        // in the group may take a moment to go (a killed engine's threads).
        EXPECT_TRUE(WaitFor([&] { return LaunchersIn(home.Path()).empty(); }, 30000));
        EXPECT_TRUE(WaitFor([&] { return a.state() == QProcess::NotRunning; }, 30000));
        EXPECT_TRUE(WaitFor([&] { return RunningProcesses(home.Path()).empty(); }, 30000));
    }

    void Reset()
    {
        ASSERT_TRUE(StopLaunchersIn(home.Path()));
        QFile::remove(previous);
        QFile::remove(installed);
        QFile::remove(data + kAgent + "vandor.exe");
        ASSERT_TRUE(InstallCopy(TORVANE_EXE, installed));
        Announce(1);
    }

    std::vector<Moment> steps = Steps();
    std::mutex round;
    const Moment *moment = nullptr;
    std::optional<Clock::time_point> lastByte;
    std::optional<Clock::duration> firedAfterLastByte;
    std::map<std::string, int> fileCounts;
    std::map<std::string, Clock::duration> firstSeen;
    pid_t group = 0;
    int versionBase = 0, loginBase = 0;  // the server's counts when the round began
};

qint64 Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// The hand-over killed (SIGKILL, every process of it at once) at each of its steps and at
// times spread from the download's last byte to the new build's login page. After each, the
// installed launcher is the old or the new build, whole, and starts to its login page; nothing
// half-written is left beside it.
TEST_F(HandOverKills, AtAnyMomentTheInstalledLauncherStillStarts)
{
    // One whole hand-over first: where its steps fall, and how long it takes.
    Reset();
    RunRound(nullptr);
    ASSERT_EQ(firstSeen.size(), steps.size() - 1) << "a step of the hand-over was not seen";
    ASSERT_EQ(ReadFileBytes(installed), builds[1]);
    const qint64 whole = Ms(firstSeen["new build asks for its login page"]);
    std::printf("hand-over, ms after the download's last byte:\n");
    for (const Moment &step : steps)
        if (firstSeen.count(step.what))
            std::printf("  %6lld  %s\n", Ms(firstSeen[step.what]), step.what.c_str());

    // The steps, then 24 times spread evenly over the whole.
    std::vector<Moment> moments = steps;
    for (int i = 1; i <= 24; ++i)
        moments.push_back(At("time " + std::to_string(i) + "/24", int(std::max<qint64>(1, whole * i / 24))));

    std::map<std::string, int> outcomes;
    int roundsWithLeftovers = 0;
    std::printf("%-46s %8s  %-9s %s\n", "killed at", "ms", "installed", "previous");
    for (const Moment &m : moments) {
        SCOPED_TRACE(m.what);
        Reset();
        RunRound(&m);
        if (HasFatalFailure())
            return;
        const QByteArray now = ReadFileBytes(installed);
        const bool renewed = now == builds[1];
        EXPECT_TRUE(renewed || now == builds[0]);
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        const bool kept = QFileInfo::exists(previous);
        if (kept) {
            EXPECT_EQ(ReadFileBytes(previous), builds[0]);
        }
        // The previous build is in place before the installed file is replaced.
        EXPECT_TRUE(!renewed || kept);
        const qsizetype leftovers = Pending(QFileInfo(installed).absolutePath()).size();
        roundsWithLeftovers += leftovers > 0;

        // The player's next start, once the killed hand-over is wholly gone: whatever build is
        // there reaches its login page, itself.
        EXPECT_TRUE(WaitFor([&] { return PendingFree(QFileInfo(installed).absolutePath()) && PendingFree(data); },
                            30000));
        Announce(std::nullopt);
        const int logins = loginRequests;
        QProcess next;
        const pid_t pid = Start(next);
        EXPECT_TRUE(WaitFor([&] { return loginRequests > logins; }, 60000));
        EXPECT_EQ(ExeOf(pid), installed);
        EXPECT_TRUE(Terminate(next, pid));
        EXPECT_TRUE(WaitFor([&] { return next.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(next.exitCode(), 0);

        EXPECT_EQ(ReadFileBytes(installed), now);
        EXPECT_EQ(InstalledFolder(), (kept ? QStringList{"torvane", "torvane.previous"} : QStringList{"torvane"}));
        EXPECT_TRUE(Pending(data).filter("startmark").isEmpty()) << Pending(data).join(' ').toStdString();
        EXPECT_EQ(MarkCount(), 0);
        const char *state = renewed ? "new" : "old";
        ++outcomes[std::string(state) + (kept ? ", previous kept" : "")];
        std::lock_guard lock(round);
        std::printf("%-46s %8lld  %-9s %-8s %s\n", m.what.c_str(), firedAfterLastByte ? Ms(*firedAfterLastByte) : -1LL,
                    state, kept ? "kept" : "-", leftovers ? "pending copy, removed at the start" : "");
        // Seen as it goes, should the test be stopped before its end.
        std::fflush(stdout);
    }
    // The table reached the writes themselves: some kills left a copy half-way.
    EXPECT_GT(roundsWithLeftovers, 0);
    for (const auto &[outcome, n] : outcomes)
        std::printf("%2d x %s\n", n, outcome.c_str());
    std::fflush(stdout);
}
