/*
 * Finds processes by walking /proc and reading each one's environment and command line, then
 * signals or awaits them by process id. LaunchersIn narrows that scan to launchers, and
 * StopLaunchersIn signals what one scan found and rescans until none is left. WaitForChild reaps a
 * child through waitpid, while LoggedLauncher leaves reaping to its QProcess and keeps a copy of
 * the id for Terminate.
 */
#include "support/Processes.h"

#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool InstallCopy(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite, so an existing file at `to` makes this return false and
    // keeps its content and permissions.
    return QDir().mkpath(QFileInfo(to).absolutePath()) && QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::vector<RunningProcess> RunningProcesses(const QString &home)
{
    std::vector<RunningProcess> found;
    // Compared as whole bytes with each entry: HOME=/tmp/a matches neither HOME=/tmp/a/ nor
    // HOME=/tmp/ab.
    const QByteArray homeEntry = "HOME=" + home.toLocal8Bit();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (!pid.front().isDigit())
            continue;
        const QString dir = "/proc/" + pid;
        // An environ that cannot be read, or a process gone since the listing, gives empty bytes;
        // with a `home` asked for, such a process is left out.
        const QList<QByteArray> environment = ReadFileBytes(dir + "/environ").split('\0');
        if (!home.isEmpty() && !environment.contains(homeEntry))
            continue;
        // Both end in a NUL; an empty argument inside argv is kept.
        const auto strings = [](const QList<QByteArray> &parts) {
            QStringList list;
            for (const QByteArray &part : parts)
                list << QString::fromLocal8Bit(part);
            // "a\0\0" splits into "a", "" and ""; dropping one leaves the argument "a" and the
            // empty argument after it.
            if (!list.isEmpty() && list.back().isEmpty())
                list.removeLast();
            return list;
        };
        found.push_back({pid_t(pid.toInt()), QFileInfo(dir + "/exe").symLinkTarget(),
                         strings(ReadFileBytes(dir + "/cmdline").split('\0')), strings(environment)});
    }
    return found;
}

bool Terminate(pid_t pid)
{
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

bool Terminate(const QProcess &process, pid_t pid)
{
    // Not yet reaped by QProcess, the id cannot belong to another process meanwhile.
    return process.state() == QProcess::Running && pid == process.processId() && Terminate(pid);
}

int WaitForChild(pid_t pid, int ms)
{
    if (pid <= 0) {
        ADD_FAILURE() << "no process to wait for (id " << pid << ")";
        return -2;
    }
    int status = 0;
    bool reaped = false;
    WaitFor(
        [&] {
            // Once the child is reaped, waitpid would fail for this id, so a success is remembered
            // and the call is not repeated.
            reaped = reaped || ::waitpid(pid, &status, WNOHANG) == pid;
            return reaped;
        },
        ms);
    if (!reaped) {
        ADD_FAILURE() << "process " << pid << " did not end within " << ms << " ms; killed";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<RunningProcess> LaunchersIn(const QString &home)
{
    std::vector<RunningProcess> found;
    // A process without a command line, such as a kernel thread, has an empty argv, so that is
    // checked before argv[0].
    for (RunningProcess &p : RunningProcesses(home))
        if (!p.argv.isEmpty() && (p.argv[0] == QLatin1String("Kelvo1.0") || p.argv[0].endsWith(QLatin1String("/torvane"))))
            found.push_back(std::move(p));
    return found;
}

bool StopLaunchersIn(const QString &home, int ms)
{
    // Signals go once, to the launchers in this first scan. One that starts later is seen by the
    // wait below but gets no signal, and makes the result false if it outlives `ms`.
    for (const RunningProcess &p : LaunchersIn(home))
        Terminate(p.pid);
    return WaitFor([&] { return LaunchersIn(home).empty(); }, ms);
}

LoggedLauncher::LoggedLauncher(const QString &exe, QProcessEnvironment env, const QString &loggingRules)
{
    env.insert("QT_LOGGING_RULES", loggingRules);
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_log.filePath("stderr"));
    m_process.start(exe, {});
    m_process.waitForStarted();
    // Stays 0 when the program could not start, and Terminate refuses 0.
    m_pid = pid_t(m_process.processId());
}

LoggedLauncher::~LoggedLauncher()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString LoggedLauncher::Log() const { return QString::fromLocal8Bit(ReadFileBytes(m_log.filePath("stderr"))); }

int LoggedLauncher::WaitForExit(int ms)
{
    // Running out of time leaves the launcher running; the destructor kills it if it still runs
    // then.
    if (!WaitFor([&] { return m_process.state() == QProcess::NotRunning; }, ms))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
}
