#include "app/App.h"

#include "core/AppState.h"
#include "core/Environment.h"
#include "core/Relaunch.h"
#include "core/Tables.h"
#include "core/VersionCheck.h"
#include "game/GameDlg.h"
#include "game/GameWindowRules.h"
#include "login/LoginBackgroundDlg.h"
#include "platform/Quit.h"
#include "web/EngineSettings.h"
#include "web/WebProfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <curl/curl.h>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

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
    m_modulePath = GetModulePath();
    QCoreApplication::setApplicationName(QFileInfo(m_modulePath).completeBaseName());
    QCoreApplication::setOrganizationName(GetUiText(9));

    {
        // The login phase ends for real before the game starts: its window, page, support
        // movie and timers go, so nothing of it runs (or relaunches) during the game.
        CLoginBackgroundDlg background;
        background.SetGoToLogin(false);
        // Every window after the check shows web content: the engine starts meanwhile.
        RunVersionCheck(background, Arguments(), [] { TorvaneWebProfile(); });
        // The engine's scene is chosen before it starts, from the version file of the last
        // check. When this check changed the game's wish for Stage3D in a way that matters
        // here, a fresh start follows it; the started launcher goes straight to the login.
        if (Arguments().size() <= 1 && background.GoToLogin() && !IsQuitPosted() &&
            EngineRestartNeededFor(AppState().GameNeedsStage3d())) {
            qCInfo(lcEngine) << "the game's version file now says stage3d =" << AppState().GameNeedsStage3d()
                             << "; the launcher starts again to draw accordingly";
            Relaunch(m_modulePath, kVerbReStart, m_modulePath);
            PostQuitMessage(0);
            return false;
        }
        RunModal(background);
    }

    // Only a web address is played; anything else counts as no game at all.
    if (IsLoadableGameAddress(GameAddress()) && !IsQuitPosted()) {
        CVEDadozoDlg game(GameAddress(), m_modulePath);
        RunModal(game);
        // However the game ended: its unsaved saves are written before the process goes.
        game.LeaveGame();
    }
    return false;
}

int CTorvaneApp::ExitInstance()
{
    curl_global_cleanup();
    return IsQuitPosted() ? PostedQuitCode() : 0;
}
