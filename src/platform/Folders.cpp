/*
 * Resolves per-user folders from the environment first and the system second, with empty text for
 * a failure. UserDataBase and UserDesktopFolder depend on UserHome. Nothing is cached, so each
 * call sees the current environment.
 */
#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

QString UserHome()
{
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty() && home.startsWith('/'))
        return QDir::cleanPath(QString::fromLocal8Bit(home));
    // HOME unset: the password database is the next authority; "/" is never a home here.
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/' && pw->pw_dir[1])
        return QDir::cleanPath(QString::fromLocal8Bit(pw->pw_dir));
    return QString();
}

QString UserDataBase()
{
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (!xdg.isEmpty() && xdg.startsWith('/'))
        return QDir::cleanPath(QString::fromLocal8Bit(xdg));
    const QString home = UserHome();
    return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
}

QString UserDesktopFolder()
{
    // Qt takes the root folder as home when HOME is unset, which could put the desktop under "/".
    if (UserHome().isEmpty())
        return QString();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return desktop.isEmpty() ? QString() : QDir::cleanPath(desktop);
}

QString OwnExecutablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString TempFolder()
{
    QString t = QDir::tempPath();
    // The size test keeps "/" itself from being chopped to empty text.
    while (t.size() > 1 && t.endsWith(u'/'))
        t.chop(1);
    return t;
}

QString InstalledClientValue()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Ostrel"));
    const QVariant value = settings.value(QStringLiteral("VEDadozo"));
    // A missing key gives an invalid variant, and a value with unquoted commas is read as a string
    // list; both are turned away here.
    if (value.typeId() != QMetaType::QString)
        return QString();
    const QString text = value.toString();
    return text.size() < 260 ? text : QString();
}
