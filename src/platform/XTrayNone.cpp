// A build without xcb has no X tray to find.
#include "platform/XTray.h"

bool HasXSystemTray() { return false; }
