/*
 * Creates a desktop entry that starts the launcher, together with the icon it refers to.
 * RefreshDesktopShortcut first rules out the cases where no entry is wanted, then builds the text
 * line by line and writes it in one atomic step. DesktopExecValue quotes the path for the command
 * line before it applies the string escapes of DesktopStringValue. An icon that cannot be
 * installed only costs the entry its Icon line.
 */
#include "core/Shortcut.h"

#include "core/Environment.h"
#include "core/SafeFile.h"
#include "core/Tables.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Where the desktop looks for a user's application icons.
QString InstallIcon()
{
    const QString base = UserDataBase();
    QFile icon(QStringLiteral(":/artwork/icon128.png"));
    if (base.isEmpty() || !icon.open(QIODevice::ReadOnly))
        return QString();
    const QString folder = base + QStringLiteral("/icons/hicolor/128x128/apps/");
    const QString path = folder + QStringLiteral("torvane-") + GetAgentCode() + QStringLiteral(".png");
    const QByteArray bytes = icon.readAll();
    QFile existing(path);
    // An icon with the same bytes is left untouched; a missing or different one is written anew.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
        return path;
    if (!QDir().mkpath(folder) || !WriteFileAtomically(path, bytes))
        return QString();
    return path;
}

}  // namespace

QString DesktopStringValue(const QString &text)
{
    QString out;
    // Only a space at index 0 is escaped, because readers drop blanks after the equals sign: " a
    // b" becomes "\sa b".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u' ' && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

QString DesktopExecValue(const QString &path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (QChar c : path)
        quote = quote || reserved.contains(c);
    QString arg;
    if (quote) {
        arg += u'"';
        for (QChar c : path) {
            // These four characters keep a special meaning inside double quotes, so each gets a
            // backslash; the other reserved ones need only the quotes.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                arg += u'\\';
            arg += c;
        }
        arg += u'"';
    } else {
        arg = path;
    }
    // A single percent sign would start a field code such as %f, so "100%" is written as "100%%".
    arg.replace(u'%', QStringLiteral("%%"));
    // The string escape comes last and doubles the backslashes added by the quoting: /a$b is first
    // "/a\$b", then "/a\\$b". A reader undoes the two layers in the opposite order.
    return DesktopStringValue(arg);
}

int RefreshDesktopShortcut(const QString &executablePath)
{
    const QString ownFolder = FolderOf(executablePath);
    const QString desktopBase = GetDesktopDirectory();
    if (desktopBase.isEmpty() || ownFolder.isEmpty())
        return 0;
    const QString desktop = desktopBase + u'/';
    if (IsSameFolder(ownFolder, desktop))
        return 0;
    const QString name = GetAgentCode() + GetUiText(33);
    if (IsSameFolder(ownFolder, GetDataDirectory()))
        return 0;
    if (!QFileInfo(desktopBase).isDir())
        return 0;

    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    entry += QStringLiteral("Name=") + DesktopStringValue(name) + u'\n';
    entry += QStringLiteral("Comment=") + DesktopStringValue(GetUiText(9)) + u'\n';
    entry += QStringLiteral("Exec=") + DesktopExecValue(executablePath) + u'\n';
    entry += QStringLiteral("Path=") + DesktopStringValue(ownFolder) + u'\n';
    const QString icon = InstallIcon();
    if (!icon.isEmpty())
        entry += QStringLiteral("Icon=") + DesktopStringValue(icon) + u'\n';
    entry += QStringLiteral("Terminal=false\nCategories=Game;\n");

    // The run bits matter: some desktops refuse to start an entry file that is not executable.
    return WriteFileAtomically(desktop + name + QStringLiteral(".desktop"), entry.toUtf8(), 0755) ? 1 : 0;
}
