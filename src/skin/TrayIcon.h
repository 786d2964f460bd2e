#pragma once
// The launcher's icon in the desktop's notification area, with its tip and one balloon.
// A desktop may start its tray after the launcher: the icon waits for it and appears then,
// whether the tray is the X tray (XEmbed) or a StatusNotifierItem host on the session bus.
#include "skin/PrivateMessages.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QTimer>

class QMenu;
class QSystemTrayIcon;

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit CTrayIcon(QObject *parent = nullptr);
    ~CTrayIcon() override;

    // Adds the icon with its tip (at most 19 characters are used) as soon as a tray exists.
    void Add(const QIcon &icon, const QString &tip);
    // An information balloon (text at most 255 characters, title at most 63), shown once
    // the icon is in a tray: as a notification of the desktop's notification service where
    // the session bus has one, otherwise Qt's balloon by the icon on an X tray; dropped, and
    // logged, through a StatusNotifierItem host without the service.
    void ShowBalloon(const QString &title, const QString &text, int timeoutMs);
    void Remove();
    // The menu the right button opens, shown by the desktop's tray itself where it has its
    // own menus; the caller keeps it.
    void SetMenu(QMenu *menu);

    // Whether the desktop has a tray that shows the icon now: without one, a hidden window
    // could never come back.
    bool IsShown() const;

signals:
    // A mouse message on the icon.
    void Notify(TrayMouse mouse);

private:
    void TryShow();
    void TryBalloon();
    // Whether Qt's tray may be asked now without missing a tray that comes later.
    bool QtMayChooseTray();
    void AskForHost();
    void AskForNotifications();
    // Sends the balloon to the desktop's notification service.
    void SendNotification();

    QSystemTrayIcon *m_icon = nullptr;
    QIcon m_image;
    QString m_tip;
    bool m_added = false;
    QMenu *m_menu = nullptr;
    QTimer m_waitForTray;
    bool m_askingForHost = false;
    bool m_hostAnswered = false;
    bool m_hostReady = false;
    enum class Notifications { Unknown, Asking, There, Absent } m_notifications = Notifications::Unknown;
    QString m_notificationsError;
    QString m_balloonTitle, m_balloonText;
    int m_balloonTimeout = 0;
    bool m_balloonPending = false;
    int m_balloonTries = 0;
};
