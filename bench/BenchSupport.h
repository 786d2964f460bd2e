#pragma once
// What the start-up benchmarks share: process trees and their memory, a clock, and
// Debian's Chromium started as an --app window beside us.
#include <httplib.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

std::string ReadAll(const QString &path);

// A benchmark's command line: "--name VALUE" for a text or a number, "--name" alone for a
// switch. On anything else, or a value missing, prints `usage` and returns false.
struct BenchOption {
    const char *name;
    std::variant<QString *, int *, bool *> target;
};
bool ParseBenchArgs(const QStringList &args, const char *usage, const std::vector<BenchOption> &options);

// Every process whose parent chain reaches `root`, plus those whose command line names
// `marker` (helpers a browser may have detached).
std::set<int> ProcessTree(int root, const QString &marker);
// Sum of Pss over the processes, in MiB.
double PssMiB(const std::set<int> &pids);
// Asks the whole tree to end, then makes sure it has.
void EndTree(QProcess &process, const QString &marker);

long long NowNs();
double Median(std::vector<double> values);

struct Sample {
    double ms = 0;
    double pssMiB = 0;
};

// Starts `program` in `process` (set up by the caller), waits until `reachedAtNs` turns
// non-zero (set by whoever sees the signal), settles, measures the memory of its tree
// (processes under it or naming `marker`) and ends it.
std::optional<Sample> Measure(QProcess &process, const QString &program, const QStringList &args,
                              std::atomic<long long> &reachedAtNs, int settleMs, const QString &marker);

// A fresh folder under `work` per call, so each start builds its web profile from nothing.
QString FreshDir(const QTemporaryDir &work, const QString &name);

// Sets `process` up as our launcher with `home` as its home and `updateServer` as its
// channel, on X11, its output discarded.
void PrepareLauncher(QProcess &process, const QString &home, const QString &updateServer);

// Sets `process` up as Chromium with `profile` as its home and a fresh profile under it,
// its output discarded; the arguments that open `pageUrl` as an --app window of `size`
// ("W,H") at `position` ("X,Y", or empty to leave it to Chromium).
QStringList PrepareChromium(QProcess &process, const QString &pageUrl, const QString &profile, const QString &size,
                            const QString &position = QString());

// Starts Chromium on `pageUrl` as an --app window with a fresh profile under `profile`
// (also its home), waits until `reachedAtNs` turns non-zero (set by whoever sees the
// page's signal), then settles, measures the tree's memory and ends it.
std::optional<Sample> RunChromium(const QString &chromium, const QString &pageUrl, const QString &profile, int settleMs,
                                  std::atomic<long long> &reachedAtNs);

// The pages both start-up benchmarks and the smoothness benchmark serve. The launcher takes
// any address but "app:" ones as the login page's own; the movie's address goes to its game
// window. Chromium plays the same movie with the same Ruffle, from a page served beside it
// (so the movie's relative requests land under /game/ as they do in the launcher).
std::string LauncherLoginPage(const std::string &base, const std::string &movie);
// `firstCall`: script run when the movie calls "IsDesktop", its first external call;
// `loadOptions`: more of the runtime's options ("name: value, ..."), as in a script.
std::string ChromiumGamePage(const std::string &movie, const std::string &firstCall = std::string(),
                             const std::string &loadOptions = std::string());

// Serves the game `movie` (its file name; `bytes` its content) both ways: for the launcher
// a version file with no digest (so no update is due) naming the login page at /login/,
// which goes to the game at once; for Chromium the page at /game/play.html. The movie is
// under /game/, the runtime the build copied under /ruffle/, and the movie's own
// "/game/started" sets `startedNs` the first time. `versionLines` go into the version file.
void ServeGame(httplib::Server &server, const std::string &base, const std::string &movie, const std::string &bytes,
               std::atomic<long long> &startedNs, const std::string &versionLines = std::string());

// CPU time (user and system) of the processes so far, in seconds.
double CpuSeconds(const std::set<int> &pids);

// Runs both sides `runs` times in turn, prints every run, then the medians and our share
// of Chromium's beside the goals for time and memory. False when a side never gave a sample.
struct Goals {
    double time;
    double memory;
};
bool CompareRuns(const char *what, const char *event, const char *missing, int runs, Goals goals,
                 const std::function<std::optional<Sample>()> &ours,
                 const std::function<std::optional<Sample>()> &chromium);
