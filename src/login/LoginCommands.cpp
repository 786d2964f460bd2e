#include "login/LoginCommands.h"

#include "core/Tables.h"

#include <QUrl>

AppCommand ParseAppCommand(const QString &url)
{
    AppCommand command;
    if (!url.startsWith(QStringLiteral("app:")))
        return command;
    const QString word = url.mid(6, 8);
    if (word == QStringLiteral("loadgame")) {
        command.kind = AppCommandKind::LoadGame;
        command.gameAddress = url.mid(15);
    } else if (word == QStringLiteral("finished")) {
        command.kind = AppCommandKind::Finished;
    } else if (word == QStringLiteral("reloadme")) {
        command.kind = AppCommandKind::ReloadMe;
    } else {
        command.kind = AppCommandKind::Other;
    }
    return command;
}

bool IsJavascriptAddress(const QString &url) { return url.startsWith(QStringLiteral("javascript")); }

bool IsOpenableWebAddress(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           !parsed.host().isEmpty();
}

QList<int> LinkAreasAt(const QPoint &p)
{
    QList<int> areas;
    for (int i = 0; i < 6; ++i)
        if (GetLayoutRect(i).Contains(p.x(), p.y()))
            areas << i;
    return areas;
}
