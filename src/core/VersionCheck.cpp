#include "core/VersionCheck.h"

#include "core/AppState.h"
#include "core/Environment.h"
#include "core/HttpFetch.h"
#include "core/Md5.h"
#include "core/ProgressMovie.h"
#include "core/Relaunch.h"
#include "core/SafeFile.h"
#include "core/Shortcut.h"
#include "core/StartMark.h"
#include "core/SocketServers.h"
#include "core/Tables.h"
#include "platform/Folders.h"
#include "platform/PrivateProfile.h"
#include "platform/SymbolVersions.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <future>

Q_LOGGING_CATEGORY(lcVersionFile, "torvane.update", QtWarningMsg)

QString VersionFileUrl()
{
    return GetUpdateServerBase() + QStringLiteral("/updates/vandor/") + GetAgentCode() + QStringLiteral("/version.txt");
}

QString HeldVersionFilePath()
{
    const QString dataDir = GetDataDirectory();
    return dataDir.isEmpty() ? QString() : dataDir + QStringLiteral("version.txt");
}

QString UnstartableBuildPath()
{
    const QString dataDir = GetDataDirectory();
    return dataDir.isEmpty() ? QString() : dataDir + QStringLiteral("unstartable-build.txt");
}

void RecordUnstartableBuild(const QString &digest)
{
    const QString path = UnstartableBuildPath();
    if (!path.isEmpty() && !WriteFileAtomically(path, "digest=" + digest.toLatin1() + '\n', 0600))
        qCWarning(lcVersionFile) << "cannot write" << path;
}

QString UnstartableBuildDigest()
{
    QFile file(UnstartableBuildPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray line = file.read(64).trimmed();
    return line.startsWith("digest=") ? QString::fromLatin1(line.mid(7)) : QString();
}

bool MayOfferBuild(const QString &digest, const QString &needs)
{
    const QString failed = UnstartableBuildDigest();
    if (!failed.isEmpty() && failed.compare(digest, Qt::CaseInsensitive) == 0) {
        qCWarning(lcVersionFile).noquote() << "the announced build" << digest << "did not start on this system when it was"
                                           << "tried: it is not offered again while the version file names it";
        return false;
    }
    if (needs.trimmed().isEmpty())
        return true;
    const QStringList unmet = UnmetNeeds(needs, LoadedSymbolVersions());
    if (!unmet.isEmpty()) {
        qCWarning(lcVersionFile).noquote() << "the announced build" << digest << "needs" << unmet.join(u' ')
                                 << "of the system's libraries, which this system does not have: it is not offered";
        return false;
    }
    return true;
}

bool VersionFileAsksStage3d(const QString &path)
{
    if (path.isEmpty())
        return false;
    return GetPrivateProfileString(QStringLiteral("update"), QStringLiteral("stage3d"), path, 8).trimmed() ==
           QLatin1String("1");
}

bool CanReplaceFile(const QString &path)
{
    const QFileInfo file(path);
    return file.isWritable() && QFileInfo(file.absolutePath()).isWritable();
}

bool IsUpdateDue(const QString &expected, const QString &path)
{
    // No digest named: nothing to compare, and hashing a large executable is not free.
    if (expected.isEmpty())
        return false;
    QString digest;
    try {
        digest = CMD5Checksum::HashFile(path);
    } catch (const CFileException &) {
        // Without our own digest we cannot tell; offering an update on every start would be worse.
        return false;
    }
    if (digest.compare(expected, Qt::CaseInsensitive) == 0)
        return false;
    WriteProgressMovie();
    return true;
}

void RunVersionCheck(CGoToLoginFlag &window, const QStringList &arguments, const std::function<void()> &whileFetching)
{
    // This start got this far: the build starts.
    ClearStartMark();
    QString url = VersionFileUrl();
    const QString dataDir = GetDataDirectory();
    const QString versionFile = HeldVersionFilePath();
    const QString exePath = GetModulePath();
    const bool plainStart = arguments.size() <= 1;

    RefreshDesktopShortcut(exePath);

    url += MakeRandQuery(QStringLiteral("?"));
    url = ReencodeViaUtf8(url);
    // A launcher killed mid-request left its pending file behind; a request takes at most
    // 20 s, so one older than two minutes belongs to nobody.
    if (!versionFile.isEmpty())
        RemoveStalePendingFiles(versionFile, 120);
    // A system package, or any installation the user cannot replace, is updated by its
    // package manager, never by the launcher.
    const bool mayUpdate = plainStart && !TORVANE_PACKAGED && CanReplaceFile(exePath);
    auto read = [&](const char *key) {
        return GetPrivateProfileString(QStringLiteral("update"), QString::fromLatin1(key), versionFile, kMaxPath);
    };
    // The request, and our own digest when the server names one, go on beside the
    // caller's preparation: a start waits for the slower of the two, not for both.
    auto updateDue = std::async(std::launch::async, [&] {
        // Only a version file replaces the last good one: a captive portal's page or
        // garbage would leave the launcher with no addresses at all.
        if (!versionFile.isEmpty())
            FetchToFile(url, versionFile, {}, [](const QByteArray &body) { return HasProfileSection(body, "update"); });
        return mayUpdate && IsUpdateDue(read("exever"), exePath) && MayOfferBuild(read("exever"), read("exeneeds"));
    });
    if (plainStart && whileFetching)
        whileFetching();
    const bool due = updateDue.get();

    const QString exever = read("exever");
    // A previous build compares the announced build with the installed one it stands in for:
    // the build that did not start is never brought back over it.
    if (mayUpdate && !due && !exever.isEmpty() && IsPreviousBuildPath(OwnExecutablePath()))
        qCWarning(lcVersionFile) << "the announced build is the one at" << exePath
                                 << "that did not start: the previous build stays in its place";
    LaunchConfig config;
    config.exeurl = read("exeurl");
    config.loginweb = read("loginweb");
    config.offweb = read("offweb");
    config.chaweb = read("chaweb");
    config.cusweb = read("cusweb");
    config.bbsweb = read("bbsweb");
    config.noticeweb = read("noticeweb");
    AppState().SetLaunchConfig(config);
    AppState().SetExpectedDigest(exever);
    AppState().SetExpectedSignature(read("exesig"));
    AppState().SetGameNeedsStage3d(VersionFileAsksStage3d(versionFile));
    QStringList skipped;
    AppState().SetSocketServers(ParseSocketServers(
        GetPrivateProfileString(QStringLiteral("update"), QStringLiteral("sockets"), versionFile, kMaxSocketsValueChars),
        &skipped));
    for (const QString &entry : skipped)
        qCWarning(lcVersionFile) << "the version file's sockets entry" << entry << "is skipped";

    if (plainStart) {
        if (!due)
            window.SetGoToLogin(true);
    } else {
        HandleLaunchArguments(window, arguments, dataDir, exePath);
    }
}
