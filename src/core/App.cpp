#include "core/App.h"

#include "core/Environment.h"
#include "core/Tables.h"
#include "core/VersionCheck.h"
#include "game/GameDlg.h"
#include "login/LoginBackgroundDlg.h"
#include "platform/Quit.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <curl/curl.h>

CTorvaneApp theApp;

CTorvaneApp::CTorvaneApp() = default;
CTorvaneApp::~CTorvaneApp() = default;

bool CTorvaneApp::InitInstance()
{
    // Platform start-up. Qt's application object (made in main) stands for the common
    // controls, OLE/COM, control containment and the graphics library; there is no
    // restart manager and no shell manager to create here. The network library is ours.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Message boxes take the executable's name as caption, whatever argv[0] says.
    QCoreApplication::setApplicationName(QFileInfo(GetModulePath()).completeBaseName());
    QCoreApplication::setOrganizationName(GetUiText(9));

    CLoginBackgroundDlg background;
    background.SetGoToLogin(false);

    RunVersionCheck(background, m_arguments);

    RunModal(background);

    if (!m_gameAddress.isEmpty()) {
        CVEDadozoDlg game(m_gameAddress);
        RunModal(game);
    }
    return false;
}

int CTorvaneApp::ExitInstance()
{
    curl_global_cleanup();
    return IsQuitPosted() ? PostedQuitCode() : 0;
}
