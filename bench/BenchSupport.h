#pragma once
// What the start-up benchmarks share: process trees and their memory, a clock, and
// Debian's Chromium started as an --app window beside us.
#include <QProcess>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

std::string ReadAll(const QString &path);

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

// Starts Chromium on `pageUrl` as an --app window with a fresh profile under `profile`
// (also its home), waits until `reachedAtNs` turns non-zero (set by whoever sees the
// page's signal), then settles, measures the tree's memory and ends it.
std::optional<Sample> RunChromium(const QString &chromium, const QString &pageUrl, const QString &profile,
                                  int settleMs, std::atomic<long long> &reachedAtNs);

// Prints the comparison line by line and the ratios against the goal.
void PrintComparison(const char *what, const char *event, int runs, const std::vector<double> &ourMs,
                     const std::vector<double> &ourPss, const std::vector<double> &chromeMs,
                     const std::vector<double> &chromePss);
