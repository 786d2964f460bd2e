#pragma once
#include <QString>

// The game window's check of the player version, given as the player answers "$version":
// a platform word, a space and four comma-separated numbers ("WIN 10,1,102,65"). Too low
// when it does not read that way or when it is below 10.1.102.65, field by field.
bool IsFlashVersionTooLow(const QString &version);

// Where the player is sent for a working Flash runtime: "/go/getflash/" on the channel's
// update server, a page its operator keeps (the runtime ships with the launcher, so the
// cure is the operator's current build, not a browser plug-in).
QString FlashDownloadPage();
