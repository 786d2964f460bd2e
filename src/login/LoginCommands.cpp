/*
 * Sorts an address into launcher commands and ordinary navigation by fixed character positions.
 */
#include "login/LoginCommands.h"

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
