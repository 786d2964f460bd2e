#pragma once
// The processes running on this machine, as /proc shows them: for tests that must find the
// launchers a launcher started (they are not the test's children).
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>
#include <vector>

struct RunningProcess {
    pid_t pid = 0;
    QString exe;       // the executable, links resolved
    QStringList argv;  // as the process was started (argv[0] may be a relaunch tag)
    QStringList environment;  // NAME=value, as the process was started
};

// Every running process, or, with `home`, only those whose environment has HOME=`home`
// (launchers of other tests running at the same time are left out).
std::vector<RunningProcess> RunningProcesses(const QString &home = QString());

// The whole file, or nothing when it cannot be read.
QByteArray ReadFileBytes(const QString &path);

// Copies the launcher at `from` to `to`, making its folder, as a per-user installation has
// it: a file its user may run and replace. Whether it worked.
bool InstallCopy(const QString &from, const QString &to);

// Sends SIGTERM to `pid`, an id the test kept when the process started (or found by its
// home), never to 0 or a negative id, which would reach a whole process group. Whether it
// was sent.
bool Terminate(pid_t pid);
// The same for a QProcess that must still run: its id is kept from the start, because
// processId() is 0 once it has ended.
bool Terminate(const QProcess &process, pid_t pid);

// Waits, at most `ms`, for the child `pid` (started by this test without QProcess) to end,
// and reaps it: its exit code, or -1 when a signal ended it. A child still running at the
// bound fails the test, is killed (that child only) and reaped, and gives -2.
int WaitForChild(pid_t pid, int ms = 60000);

// The launchers running with `home` as their home: started under a launcher's file name or
// relaunched under the relaunch tag (not all of them the test's children).
std::vector<RunningProcess> LaunchersIn(const QString &home);
// Asks every launcher running with `home` as its home to end and waits, at most `ms`, until
// none runs. Whether none does.
bool StopLaunchersIn(const QString &home, int ms = 20000);

// A launcher process whose standard error (with the traces `loggingRules` turn on) the test
// reads. It goes to a file, not a pipe: launchers it starts write there too, after it ended.
class LoggedLauncher {
public:
    LoggedLauncher(const QString &exe, QProcessEnvironment env, const QString &loggingRules);
    ~LoggedLauncher();
    LoggedLauncher(const LoggedLauncher &) = delete;
    LoggedLauncher &operator=(const LoggedLauncher &) = delete;

    QString Log() const;
    // The exit code, or -1 when it did not end in time (-2: a signal ended it).
    int WaitForExit(int ms = 30000);
    bool Running() const { return m_process.state() == QProcess::Running; }
    // Asks the launcher, while it runs, to end as the session would.
    bool Terminate() const { return ::Terminate(m_process, m_pid); }
    // Both: its exit code, or -1 when it did not end.
    int End()
    {
        Terminate();
        return WaitForExit();
    }

private:
    QTemporaryDir m_log;
    QProcess m_process;
    pid_t m_pid = 0;
};
