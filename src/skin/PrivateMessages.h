#pragma once
// The game window's private messages. Never posted: the frame, the game window and the
// movie-call dispatch send them synchronously (QCoreApplication::sendEvent) to the game
// window, whose event() handles them in one switch.
#include <QEvent>
#include <QString>

enum PrivateMessage : int {
    WM_GAME_SOUND_ON = 1126,     // call the movie's "SetSoundOn"
    WM_GAME_SOUND_OFF = 1127,    // call the movie's "SetSoundOff"
    WM_TOGGLE_HIDE = 1128,       // hide or restore the window
    WM_TRAY_NOTIFY = 1129,       // tray icon: lParam is the mouse message (TrayMouse)
    WM_SET_VERSION_TEXT = 1130,  // text: the version shown in the settings menu
    WM_SET_CLOCK = 1131,         // wParam: the clock's seconds since midnight
    WM_SOUND_BUTTON_ON = 1132,   // the sound button shows sound on
    WM_SOUND_BUTTON_OFF = 1133,  // the sound button shows muted
};

// The mouse messages the tray callback tells apart.
enum class TrayMouse { LeftButtonDown, RightButtonDown, Other };

class PrivateMessageEvent : public QEvent {
public:
    explicit PrivateMessageEvent(PrivateMessage message, qint64 wParam = 0, qint64 lParam = 0,
                                 QString text = QString())
        : QEvent(QEvent::Type(int(message))), wParam(wParam), lParam(lParam), text(std::move(text))
    {
    }
    PrivateMessage Message() const { return PrivateMessage(int(type())); }

    const qint64 wParam;
    const qint64 lParam;
    // The string a message carries by pointer: valid for the send, as the pointer was.
    const QString text;
};

// Sends `message` to `window` at once and returns when it has been handled.
void SendPrivateMessage(QObject *window, PrivateMessage message, qint64 wParam = 0, qint64 lParam = 0,
                        const QString &text = QString());
