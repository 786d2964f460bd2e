/*
 * Runs a test desktop's programs as child processes and clears them away in two passes: first the
 * children it holds, then strays recognised by the bus address in their environment.
 * `StartSessionBus` supplies that address, so the second pass does nothing without a bus.
 * `RunTestInProcess` stands apart: it reruns one test in a child and judges it by exit status and
 * output.
 */
#include "support/DesktopProcesses.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>

DesktopProcesses::~DesktopProcesses()
{
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it)
        EndProcess(**it);
    EndLeftBehind();
}

void DesktopProcesses::EndLeftBehind()
{
    if (m_busAddress.isEmpty())
        return;
    // The bus's address holds its guid, new for every bus: no other program has it.
    const QByteArray mark = "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress;
    // Read again before each signal: a process that ended (a zombie shows no environment) or
    // an id given to another program is left alone.
    const auto ours = [&](pid_t pid) {
        // The entries are NUL-separated and compared whole, so an address that merely begins with
        // this one does not match.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        return environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark);
    };
    std::vector<pid_t> left;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (number && pid != ::getpid() && ours(pid))
            left.push_back(pid);
    }
    for (const pid_t pid : left)
        ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(5000);
    // These are not children of this process, so it cannot wait on them and polls their
    // environment instead, for at most five seconds in all.
    while (std::any_of(left.begin(), left.end(), ours) && !deadline.hasExpired())
        QThread::msleep(20);
    for (const pid_t pid : left)
        if (ours(pid))
            ::kill(pid, SIGKILL);
}

void EndProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The returned pointer is owned here and stays valid as more programs are added, since the vector
// moves only the `unique_ptr`s. It is non-null even if the program failed to start.
QProcess *DesktopProcesses::Start(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                  const QString &log)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    if (log.isEmpty()) {
        // Standard output stays on the pipe here, which is how `StartSessionBus` reads the
        // address; with a log, both streams go to the file.
        p->setStandardErrorFile(QProcess::nullDevice());
    } else {
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->setStandardOutputFile(log);
    }
    p->start(program, args);
    p->waitForStarted(5000);
    m_processes.push_back(std::move(p));
    return m_processes.back().get();
}

QString DesktopProcesses::StartSessionBus()
{
    // The standard session configuration without its service folders.
    const QString config = m_busConfig.filePath("session.conf");
    QFile f(config);
    if (!m_busConfig.isValid() || !f.open(QIODevice::WriteOnly))
        return QString();
    f.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    f.close();
    // `--nofork` keeps the daemon the direct child that `EndProcess` can stop.
    QProcess *bus = Start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"},
                          QProcessEnvironment::systemEnvironment());
    if (!bus->waitForReadyRead(5000))
        return QString();
    // The trailing newline must go, or the mark built in `EndLeftBehind` would match no
    // environment entry.
    m_busAddress = bus->readLine().trimmed();
    return QString::fromUtf8(m_busAddress);
}

void RunTestInProcess(const QString &test, const QProcessEnvironment &env, int ms, const QString &program,
                      const QStringList &programArgs)
{
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(program.isEmpty() ? QCoreApplication::applicationFilePath() : program,
              programArgs + QStringList{"--gtest_filter=" + test});
    ASSERT_TRUE(run.waitForStarted());
    if (!run.waitForFinished(ms)) {
        run.kill();
        run.waitForFinished();
        FAIL() << "did not end within " << ms << " ms: " << run.readAll().toStdString();
    }
    const std::string output = run.readAll().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
    // A skipped test or a filter that matches nothing can also exit with 0, hence the search for
    // the OK line.
    EXPECT_EQ(run.exitCode(), 0) << output;
    // Run, not skipped.
    EXPECT_NE(output.find("[       OK ] " + test.toStdString()), std::string::npos) << output;
}
