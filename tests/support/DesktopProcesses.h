#pragma once
// What a private desktop of a test shares whatever its display: the programs it runs, each its
// own and ended (the last started first) with it, its session bus, and running one test of
// this program inside it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class DesktopProcesses {
public:
    DesktopProcesses() = default;
    ~DesktopProcesses();
    DesktopProcesses(const DesktopProcesses &) = delete;
    DesktopProcesses &operator=(const DesktopProcesses &) = delete;

    // Starts `program`, its errors dropped (or written to `log`); kept until the desktop ends.
    QProcess *Start(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                    const QString &log = QString());
    // A session bus of the desktop's own that starts no program by itself (the machine's
    // notification daemon or input method would otherwise answer for services a test means
    // to leave out): every service on it is one a test put there. Its address, or empty.
    QString StartSessionBus();

private:
    // Programs the desktop's own programs started and left behind (kded's settings updaters
    // go on after their parent ends, adopted by init): each carries this session's bus address.
    void EndLeftBehind();

    QTemporaryDir m_busConfig;
    QByteArray m_busAddress;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Asks `process`, one the test started, to end, and makes sure it has.
void EndProcess(QProcess &process);

// Runs `test` of this test program (or of `program`, given `programArgs` before the test's
// filter: a wrapper such as unshare that runs this program) in a process of its own with `env`,
// and expects it to run there, not be skipped, and pass within `ms`.
void RunTestInProcess(const QString &test, const QProcessEnvironment &env, int ms, const QString &program = QString(),
                      const QStringList &programArgs = {});
