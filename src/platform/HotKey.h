#pragma once
// A global hot key: a key pressed anywhere on the desktop, whichever window has the focus.
// On X11 it is a key grab on the root window; where the platform has none (Wayland, no
// display) Register fails and the key simply does nothing. Under XWayland the grab holds
// but sees only keys meant for the program's own windows (see WorksWhileHidden).
#include <QObject>
#include <QString>

#include <memory>

class CGlobalHotKey : public QObject {
    Q_OBJECT
public:
    explicit CGlobalHotKey(QObject *parent = nullptr);
    ~CGlobalHotKey() override;

    // Grabs `key` (a Qt::Key such as Qt::Key_F9) with exactly `modifiers`, whatever the
    // state of NumLock and CapsLock. Replaces an earlier registration of this object.
    // False, with a reason in `error` when given, when the platform has no global keys or
    // another client holds the key.
    bool Register(int key, Qt::KeyboardModifiers modifiers, QString *error = nullptr);
    // Releases the grab; harmless when nothing is registered.
    void Unregister();
    bool IsRegistered() const;
    // Whether the key still reaches this program once none of its windows is shown: true
    // for a grab on a real X server. XWayland passes keys only to the X window the
    // compositor gave the focus, so a hidden program hears nothing there.
    bool WorksWhileHidden() const;
    // Whether the X server is XWayland: global keys must come from the Wayland desktop.
    static bool OnXWayland();

signals:
    // The key was pressed (once per press; auto-repeat does not trigger again).
    void Triggered();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
