#include "login/LoginDlg.h"

#include "core/AppState.h"
#include "core/Environment.h"
#include "core/Relaunch.h"
#include "flash/ShockwaveFlash.h"
#include "login/LoginCommands.h"
#include "platform/Quit.h"
#include "web/WebProfile.h"

#include <QLoggingCategory>
#include <QMouseEvent>

Q_LOGGING_CATEGORY(lcLogin, "torvane.login", QtWarningMsg)


CLoginDlg::CLoginDlg(QWidget *parent) : CStandardDialog(parent)
{
    m_links = new CLinkBar(this);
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

    m_links->Create();

    m_browser->MoveWindow(0, 0, 0, 0);
    connect(m_browser, &CExplorer::BeforeNavigate2, this,
            [this](const QString &url, bool, bool *cancel) { OnBeforeNavigate(url, cancel); });
    connect(m_browser, &CExplorer::DocumentComplete, this, &CLoginDlg::OnDocumentComplete);
    m_browser->Navigate(QStringLiteral("about:blank"));
    m_controller.SetBorder(false);
    m_controller.SetScrollBars(false);
    m_controller.AttachBrowser(m_browser);
    // Only a web page is the login page (never a local file); otherwise it stays hidden,
    // as with no address at all.
    if (IsOpenableWebAddress(AppState().Config().loginweb))
        m_browser->Navigate(AppState().Config().loginweb);

    m_supportMovie->SetWMode(QStringLiteral("Direct"));
    m_supportMovie->SetSound(false);
    m_supportMovie->setGeometry(0, 0, 10, 10);
    connect(m_supportMovie, &CShockwaveFlash::FSCommand, this, [this](const QString &command, const QString &args) {
        if (command == QStringLiteral("AddUserData")) {
            qCDebug(lcLogin) << "the support movie reported" << args.size() << "characters";
            AppState().SetUserData(args);
            // It has nothing more to say: the control goes, and the engine's process with it.
            if (m_supportMovie)
                m_supportMovie->deleteLater();
        }
    });
    // The login page comes first: the movie's engine start would only slow it down.
    if (m_loginPageHidden && IsOpenableWebAddress(AppState().Config().loginweb))
        return;
    StartSupportMovie();
}

void CLoginDlg::StartSupportMovie()
{
    if (m_supportMovieStarted || !m_supportMovie)
        return;
    m_supportMovieStarted = true;
    m_supportMovie->LoadMovie(0, SupportMovieAddress());
}

void CLoginDlg::OnBeforeNavigate(const QString &url, bool *cancel)
{
    const AppCommand command = ParseAppCommand(url);
    // Once a restart or a quit is under way, the page's later commands change nothing: a
    // second "reloadme" would start a second launcher.
    if (command.kind != AppCommandKind::NotACommand && IsQuitPosted()) {
        *cancel = true;
        return;
    }
    switch (command.kind) {
    case AppCommandKind::NotACommand:
        if (IsJavascriptAddress(url))
            *cancel = false;
        return;
    case AppCommandKind::LoadGame:
        AppState().SetGameAddress(command.gameAddress);
        if (QWidget *host = parentWidget())
            host->close();
        QDialog::done(0);
        break;
    case AppCommandKind::ReloadMe: {
        const QString self = AppState().ModulePath();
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
        StartSupportMovie();
    }
}

void CLoginDlg::mouseMoveEvent(QMouseEvent *event)
{
    m_links->OnMouseMove(event->position().toPoint());
    CStandardDialog::mouseMoveEvent(event);
}

void CLoginDlg::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Anywhere but a link the press belongs to the picture, which drags the window.
    if (!m_links->OnMousePress(event->position().toPoint()))
        event->ignore();
}
