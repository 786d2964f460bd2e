#include "skin/TrayIcon.h"

#include <QLoggingCategory>
#include <QMenu>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcTray, "torvane.tray", QtWarningMsg)

namespace {
constexpr int kTrayPollMs = 1000;
constexpr int kBalloonPollMs = 200;
constexpr int kBalloonTries = 15;
}  // namespace

CTrayIcon::CTrayIcon(QObject *parent) : QObject(parent)
{
    m_waitForTray.setInterval(kTrayPollMs);
    connect(&m_waitForTray, &QTimer::timeout, this, &CTrayIcon::TryShow);
}

CTrayIcon::~CTrayIcon() { Remove(); }

void CTrayIcon::Add(const QIcon &icon, const QString &tip)
{
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            qCDebug(lcTray) << "activated" << reason;
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                emit Notify(TrayMouse::LeftButtonDown);
                break;
            case QSystemTrayIcon::Context:
                emit Notify(TrayMouse::RightButtonDown);
                break;
            default:
                emit Notify(TrayMouse::Other);
                break;
            }
        });
    }
    m_icon->setIcon(icon);
    m_icon->setContextMenu(m_menu);
    m_icon->setToolTip(tip.left(19));
    TryShow();
}

void CTrayIcon::TryShow()
{
    if (!m_icon)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_waitForTray.isActive()) {
            qCInfo(lcTray) << "no system tray yet; waiting for one";
            m_waitForTray.start();
        }
        return;
    }
    m_waitForTray.stop();
    m_icon->show();
    TryBalloon();
}

void CTrayIcon::TryBalloon()
{
    if (!m_balloonPending || !m_icon || !m_icon->isVisible() || !QSystemTrayIcon::supportsMessages())
        return;
    // The balloon points at the icon: give the tray a moment to place it first.
    if (m_icon->geometry().isEmpty() && m_balloonTries++ < kBalloonTries) {
        QTimer::singleShot(kBalloonPollMs, this, &CTrayIcon::TryBalloon);
        return;
    }
    m_balloonPending = false;
    m_icon->showMessage(m_balloonTitle, m_balloonText, QSystemTrayIcon::Information, m_balloonTimeout);
}

void CTrayIcon::ShowBalloon(const QString &title, const QString &text, int timeoutMs)
{
    m_balloonTitle = title.left(63);
    m_balloonText = text.left(255);
    m_balloonTimeout = timeoutMs;
    m_balloonPending = true;
    m_balloonTries = 0;
    TryBalloon();
}

void CTrayIcon::Remove()
{
    m_waitForTray.stop();
    m_balloonPending = false;
    if (m_icon)
        m_icon->hide();
}

void CTrayIcon::SetMenu(QMenu *menu)
{
    m_menu = menu;
    if (m_icon)
        m_icon->setContextMenu(menu);
}

bool CTrayIcon::IsShown() const
{
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}
