#include "support/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<RunningProcess> RunningProcesses(const QString &home)
{
    std::vector<RunningProcess> found;
    const QByteArray homeEntry = "HOME=" + home.toLocal8Bit();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (!pid.front().isDigit())
            continue;
        const QString dir = "/proc/" + pid;
        if (!home.isEmpty() && !ReadFileBytes(dir + "/environ").split('\0').contains(homeEntry))
            continue;
        QStringList argv = QString::fromLocal8Bit(ReadFileBytes(dir + "/cmdline")).split(QChar(0));
        if (!argv.isEmpty() && argv.back().isEmpty())
            argv.removeLast();
        found.push_back({pid_t(pid.toInt()), QFileInfo(dir + "/exe").symLinkTarget(), argv});
    }
    return found;
}
