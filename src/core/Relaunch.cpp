/*
 * Hands control from one launcher executable to another, replacing the installed file on the way.
 * HandleLaunchArguments drives it: a copy running from the data directory tries to keep the
 * installed build as a fallback, writes itself over the target, starts that target and asks its
 * own process to quit. A launcher running from elsewhere only gets its login flag set.
 */
#include "core/Relaunch.h"

#include "core/Environment.h"
#include "core/LaunchConfig.h"
#include "core/SafeFile.h"
#include "core/StartMark.h"
#include "core/Tables.h"
#include "platform/ProfileLock.h"
#include "platform/Quit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QThread>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcHandOver, "torvane.update", QtWarningMsg)

namespace {

constexpr int kCopyAttempts = 3;
constexpr int kCopyPauseMs = 1000;

}  // namespace

QString BuildRelaunchCommandLine(const char *verb, const QString &path)
{
    return QStringLiteral("Kelvo1.0 ") + QLatin1String(verb) + QStringLiteral(" \"") + path + u'"';
}

void Relaunch(const QString &executable, const char *verb, const QString &path)
{
    // Before the start, so the new launcher waits for this one's profile.
    MarkProfileLeaving();
    RunProgram(executable, BuildRelaunchCommandLine(verb, path));
}

bool ReplaceFileAtomically(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    struct stat st;
    // The mode is read from the open handle, so it belongs to the same file as the bytes even if
    // the source path is renamed meanwhile. Masking with 07777 drops the file type: 0100755
    // becomes 0755.
    if (::fstat(in.handle(), &st) != 0)
        return false;
    const QByteArray bytes = in.readAll();
    // readAll returns what it got before an error, so without this test a truncated copy could
    // replace the target.
    if (in.error() != QFileDevice::NoError)
        return false;
    // The launcher is a few megabytes: reading it whole keeps the copy one atomic write.
    return WriteFileAtomically(target, bytes, st.st_mode & 07777);
}

bool KeepPreviousBuild(const QString &installed, const QString &dataDirectory)
{
    if (!QFileInfo(installed).isFile())
        return false;
    if (!IsTrustedBuild(installed, dataDirectory)) {
        qCInfo(lcHandOver) << "the launcher at" << installed << "is not known to reach its version check:"
                           << "it is not kept as the previous build";
        return false;
    }
    const QString previous = PreviousBuildPath(installed);
    if (!ReplaceFileAtomically(installed, previous)) {
        qCWarning(lcHandOver) << "the previous build could not be kept at" << previous;
        return false;
    }
    return true;
}

void HandleLaunchArguments(CGoToLoginFlag &window, const QStringList &arguments, const QString &dataDirectory,
                           const QString &ownPath)
{
    const QString ownFolder = FolderOf(ownPath);
    // Exactly two arguments carry no target, so it is looked up; otherwise the third is used, and
    // value(2) is empty if there is none. An empty target fails every copy attempt and ends in the
    // warning.
    const QString target = arguments.size() == 2 ? ReadInstalledClientPath() : arguments.value(2);
    window.SetGoToLogin(true);

    if (!IsSameFolder(ownFolder, dataDirectory))
        return;

    // This has to come before the copy, which overwrites the build to be kept. Its result is
    // ignored: a missing fallback does not stop the update.
    KeepPreviousBuild(target, dataDirectory);
    for (int attempt = 1; attempt <= kCopyAttempts; ++attempt) {
        if (ReplaceFileAtomically(ownPath, target)) {
            Relaunch(target, kVerbStartNewVersion, target);
            PostQuitMessage(0);
            return;
        }
        QThread::msleep(kCopyPauseMs);
    }
    QMessageBox::warning(nullptr, QCoreApplication::applicationName(), GetUiText(45));
    PostQuitMessage(0);
}
