#pragma once
// Whether the X server the program runs on has a system tray (XEmbed): a client owns the
// _NET_SYSTEM_TRAY_S<screen> selection of one of its screens. Asked straight of the server,
// not of Qt's tray. False off X11 and in a build without xcb.
bool HasXSystemTray();
