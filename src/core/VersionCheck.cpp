#include "core/VersionCheck.h"

#include "core/App.h"
#include "core/Environment.h"
#include "core/HttpFetch.h"
#include "core/Md5.h"
#include "core/ProgressMovie.h"
#include "core/Relaunch.h"
#include "core/SafeFile.h"
#include "core/Shortcut.h"
#include "core/Tables.h"
#include "platform/PrivateProfile.h"

#include <QFileInfo>

QString VersionFileUrl()
{
    return GetUpdateServerBase() + QStringLiteral("/updates/vandor/") + GetAgentCode() + QStringLiteral("/version.txt");
}

bool CanReplaceFile(const QString &path)
{
    const QFileInfo file(path);
    return file.isWritable() && QFileInfo(file.absolutePath()).isWritable();
}

bool IsUpdateDue(const QString &expected, const QString &path)
{
    QString digest;
    try {
        digest = CMD5Checksum::HashFile(path);
    } catch (const CFileException &) {
        // Without our own digest we cannot tell; offering an update on every start would be worse.
        return false;
    }
    if (expected.isEmpty())
        return false;
    if (digest.compare(expected, Qt::CaseInsensitive) == 0)
        return false;
    WriteProgressMovie();
    return true;
}

void RunVersionCheck(CGoToLoginFlag &window, const QStringList &arguments)
{
    QString url = VersionFileUrl();
    const QString dataDir = GetDataDirectory();
    const QString versionFile = dataDir.isEmpty() ? QString() : dataDir + QStringLiteral("version.txt");
    const QString exePath = GetModulePath();

    RefreshDesktopShortcut(exePath);

    url += MakeRandQuery(QStringLiteral("?"));
    url = ReencodeViaUtf8(url);
    // A launcher killed mid-request left its pending file behind; a request takes at most
    // 20 s, so one older than two minutes belongs to nobody.
    if (!versionFile.isEmpty())
        RemoveStalePendingFiles(versionFile, 120);
    // Only a version file replaces the last good one: a captive portal's page or garbage
    // would leave the launcher with no addresses at all.
    if (!versionFile.isEmpty())
        FetchToFile(url, versionFile, {}, [](const QByteArray &body) { return HasProfileSection(body, "update"); });

    auto read = [&](const char *key) {
        return GetPrivateProfileString(QStringLiteral("update"), QString::fromLatin1(key), versionFile, kMaxPath);
    };
    const QString exever = read("exever");
    LaunchConfig config;
    config.exeurl = read("exeurl");
    config.loginweb = read("loginweb");
    config.offweb = read("offweb");
    config.chaweb = read("chaweb");
    config.cusweb = read("cusweb");
    config.bbsweb = read("bbsweb");
    config.noticeweb = read("noticeweb");
    theApp.SetLaunchConfig(config);
    theApp.SetExpectedDigest(exever);
    theApp.SetExpectedSignature(read("exesig"));

    if (arguments.size() <= 1) {
        // A system package, or any installation the user cannot replace, is updated by its
        // package manager, never by the launcher.
        if (TORVANE_PACKAGED || !CanReplaceFile(exePath) || !IsUpdateDue(exever, exePath))
            window.SetGoToLogin(true);
    } else {
        HandleLaunchArguments(window, arguments, dataDir, exePath);
    }
}
