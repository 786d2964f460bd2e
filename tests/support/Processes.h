#pragma once
// The processes running on this machine, as /proc shows them: for tests that must find the
// launchers a launcher started (they are not the test's children).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

struct RunningProcess {
    pid_t pid = 0;
    QString exe;       // the executable, links resolved
    QStringList argv;  // as the process was started (argv[0] may be a relaunch tag)
};

// Every running process, or, with `home`, only those whose environment has HOME=`home`
// (launchers of other tests running at the same time are left out).
std::vector<RunningProcess> RunningProcesses(const QString &home = QString());

// The whole file, or nothing when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
