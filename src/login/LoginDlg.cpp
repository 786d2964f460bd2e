#include "login/LoginDlg.h"

#include "core/App.h"
#include "core/Environment.h"
#include "core/Relaunch.h"
#include "game/ShockwaveFlash.h"
#include "login/LoginCommands.h"
#include "login/WebProfile.h"
#include "platform/Quit.h"

#include <QCursor>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>

Q_LOGGING_CATEGORY(lcLogin, "torvane.login", QtWarningMsg)

namespace {

// Image resources of the link bar, in link order: normal, hover.
constexpr int kImages[6][2] = {{142, 141}, {131, 130}, {138, 137}, {133, 132}, {140, 139}, {136, 135}};

QPixmap Bitmap(int id)
{
    return CStandardDialog::KeyedPixmap(QImage(QStringLiteral(":/artwork/bitmap%1.png").arg(id)));
}

}  // namespace

CLoginDlg::CLoginDlg(QWidget *parent) : CStandardDialog(parent)
{
    m_browser = new CExplorer(this);
    // Never shown: the movie only reports the player's graphics.
    m_supportMovie = new CShockwaveFlash(this, TorvaneWebProfile());
    m_supportMovie->hide();
    setMouseTracking(true);
}

QString CLoginDlg::SupportMovieAddress() { return GetUpdateServerBase() + QStringLiteral("/support/GetUserInfo.swf"); }

CLoginDlg::~CLoginDlg() = default;

void CLoginDlg::OnInitDialog()
{
    CStandardDialog::OnInitDialog();

    for (int i = 0; i < 6; ++i) {
        m_normal[i] = Bitmap(kImages[i][0]);
        m_hover[i] = Bitmap(kImages[i][1]);
        m_areas[i] = GetLayoutRect(i);
        auto *label = new QLabel(this);
        // Clicks on a link reach the dialog, which decides what they hit.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setPixmap(m_normal[i]);
        label->setGeometry(m_areas[i].ToQRect());
        label->show();
        m_links[i] = label;
    }

    m_browser->MoveWindow(0, 0, 0, 0);
    connect(m_browser, &CExplorer::BeforeNavigate2, this,
            [this](const QString &url, bool, bool *cancel) { OnBeforeNavigate(url, cancel); });
    connect(m_browser, &CExplorer::DocumentComplete, this, &CLoginDlg::OnDocumentComplete);
    m_browser->Navigate(QStringLiteral("about:blank"));
    m_controller.SetBorder(false);
    m_controller.SetScrollBars(false);
    m_controller.AttachBrowser(m_browser);
    m_browser->Navigate(theApp.Config().loginweb);

    m_supportMovie->SetWMode(QStringLiteral("Direct"));
    m_supportMovie->setGeometry(0, 0, 10, 10);
    connect(m_supportMovie, &CShockwaveFlash::FSCommand, this, [](const QString &command, const QString &args) {
        if (command == QStringLiteral("AddUserData")) {
            qCDebug(lcLogin) << "the support movie reported" << args.size() << "characters";
            theApp.SetUserData(args);
        }
    });
    m_supportMovie->LoadMovie(0, SupportMovieAddress());

    connect(&m_hoverTimer, &QTimer::timeout, this, &CLoginDlg::OnHoverTimer);
    m_hoverTimer.start(200);
}

void CLoginDlg::OnBeforeNavigate(const QString &url, bool *cancel)
{
    const AppCommand command = ParseAppCommand(url);
    switch (command.kind) {
    case AppCommandKind::NotACommand:
        if (IsJavascriptAddress(url))
            *cancel = false;
        return;
    case AppCommandKind::LoadGame:
        theApp.SetGameAddress(command.gameAddress);
        if (QWidget *host = parentWidget())
            host->close();
        QDialog::done(0);
        break;
    case AppCommandKind::ReloadMe: {
        const QString self = theApp.ModulePath();
        Relaunch(self, kVerbReStart, self);
        PostQuitMessage(0);
        break;
    }
    case AppCommandKind::Finished:
    case AppCommandKind::Other:
        break;
    }
    *cancel = true;
}

void CLoginDlg::OnDocumentComplete(const QString &url)
{
    if (url != QStringLiteral("about:blank") && m_loginPageHidden) {
        const LayoutRect &r = GetLayoutRect(6);
        m_browser->MoveWindow(r.left, r.top, r.Width(), r.Height(), true);
        m_loginPageHidden = false;
    }
}

void CLoginDlg::OnHoverTimer()
{
    const QPoint p = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < 6; ++i)
        m_links[i]->setPixmap(m_areas[i].Contains(p.x(), p.y()) ? m_hover[i] : m_normal[i]);
}

void CLoginDlg::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    if (LinkAreasAt(p).isEmpty())
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
    CStandardDialog::mouseMoveEvent(event);
}

void CLoginDlg::OpenLink(int index)
{
    const LaunchConfig &config = theApp.Config();
    const QString *addresses[4] = {&config.offweb, &config.chaweb, &config.bbsweb, &config.cusweb};
    const QString &address = *addresses[index];
    if (IsOpenableWebAddress(address))
        QDesktopServices::openUrl(QUrl(address));
}

void CLoginDlg::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QList<int> hits = LinkAreasAt(event->position().toPoint());
    for (int index : hits) {
        if (index < 4) {
            OpenLink(index);
        } else if (index == 4) {
            if (QWidget *host = parentWidget())
                QMetaObject::invokeMethod(host, &QWidget::showMinimized, Qt::QueuedConnection);
        } else {
            QMessageBox box(QMessageBox::Question, GetUiText(31), GetUiText(44), QMessageBox::Ok | QMessageBox::Cancel,
                            this);
            if (box.exec() == QMessageBox::Ok)
                PostQuitMessage(0);
        }
    }
    // Anywhere else the press belongs to the picture, which drags the window.
    if (hits.isEmpty())
        event->ignore();
}
