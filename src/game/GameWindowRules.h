#pragma once
// Rules of the game window that need no window: its size limits and what it loads.
#include <QRect>
#include <QSize>
#include <QString>

inline constexpr int kGameMaxWidth = 1500;
inline constexpr int kGameMaxHeight = 900;
inline constexpr QSize kGameMinimumSize{1004, 630};

// Where the maximised window goes on a screen of `screen` size whose desktop leaves
// `available` free: a dimension larger than the limit is held to it and centred on the
// screen; a smaller one takes the available area, as a maximised window does.
QRect MaximisedGameGeometry(QSize screen, const QRect &available);
// The largest size the player can drag the window to: limited only where the screen is
// larger than the limit (a zero dimension means no limit).
QSize MaximumGameTrackSize(QSize screen);

// How the boss key takes the window away: hidden only where the desktop offers a way back
// while nothing of the launcher is shown (a tray icon, or a global key that still arrives),
// minimised otherwise, so the player finds it in the dock or the task bar.
enum class BossKeyPath { Hide, Minimise };
BossKeyPath ChooseBossKeyPath(bool trayShown, bool keyWorksWhileHidden);

// Only a web address is loaded as the game movie.
bool IsLoadableGameAddress(const QString &address);
