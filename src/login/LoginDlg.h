#pragma once
#include "core/Tables.h"
#include "flash/ShockwaveFlash.h"
#include "skin/LinkBar.h"
#include "skin/StandardDialog.h"
#include "web/Explorer.h"

#include <QPointer>

// The login dialog over the login picture: the game's login page, the link bar, and the
// interception of the page's "app:" commands.
class CLoginDlg : public CStandardDialog {
    Q_OBJECT
public:
    explicit CLoginDlg(QWidget *parent);
    ~CLoginDlg() override;

    void OnInitDialog() override;

    CExplorer *LoginBrowser() const { return m_browser; }
    bool LoginPageHidden() const { return m_loginPageHidden; }
    // The hidden support movie; none once it has reported.
    CShockwaveFlash *SupportMovie() const { return m_supportMovie; }
    // Where the support movie comes from: the update server's "/support/GetUserInfo.swf".
    static QString SupportMovieAddress();

public slots:
    // Enter, Esc and the close request never end this dialog.
    void accept() override {}
    void reject() override {}

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void OnBeforeNavigate(const QString &url, bool *cancel);
    void OnDocumentComplete(const QString &url);
    void StartSupportMovie();
    CLinkBar *m_links = nullptr;
    CWebUIController m_controller;
    bool m_loginPageHidden = true;
    bool m_supportMovieStarted = false;
    CExplorer *m_browser = nullptr;
    QPointer<CShockwaveFlash> m_supportMovie;
};
