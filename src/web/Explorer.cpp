#include "web/Explorer.h"

#include "web/WebProfile.h"

#include <QDesktopServices>
#include <QRandomGenerator>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace {

// The token that marks the hook's reports; the page cannot read the isolated world
// the hook runs in, so it cannot forge one.
QString HookToken()
{
    static const QString token = QStringLiteral("torvane-nav-%1:").arg(QRandomGenerator::system()->generate64(), 0, 16);
    return token;
}

// The engine hands the host a parsed address, and its parser folds the letter case of
// an address's host part ("app://loadGame" arrives as "app://loadgame"). The page's own
// navigation event still sees the address as the page wrote it, so "app:" addresses are
// caught there first and reported whole; what it cannot stop reaches the host as usual.
// "mailto:" addresses are caught there too: the engine refuses schemes it does not know
// before the host could see them, and the mail program should still get them.
QString NavigationHookSource()
{
    return QStringLiteral(R"JS(
(function () {
  if (!window.navigation) return;
  window.navigation.addEventListener('navigate', function (e) {
    var url = e.destination.url;
    if (!e.cancelable) return;
    if (url.slice(0, 4) === 'app:') {
      e.preventDefault();
      console.log('%1' + (window === window.top ? 'main:' : 'frame:') + url);
    } else if (url.slice(0, 7).toLowerCase() === 'mailto:') {
      e.preventDefault();
      console.log('%1mail:' + url);
    }
  });
})();
)JS")
        .arg(HookToken());
}

}  // namespace

void OpenOutside(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}

class CExplorer::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, CExplorer *view) : QWebEnginePage(profile, view), m_view(view)
    {
        // The desktop's opener gets nothing a page chose but what OpenOutside passes on.
        settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
        // New windows (target=_blank, window.open): web pages go to the user's browser.
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [](QWebEngineNewWindowRequest &request) { OpenOutside(request.requestedUrl()); });
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        bool cancel = false;
        emit m_view->BeforeNavigate2(url.toString(QUrl::FullyEncoded), isMainFrame, &cancel);
        return !cancel;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        if (!message.startsWith(HookToken()))
            return;
        QString rest = message.mid(HookToken().size());
        if (rest.startsWith(QStringLiteral("mail:"))) {
            OpenOutside(QUrl(rest.mid(5)));
            return;
        }
        const bool isMainFrame = rest.startsWith(QStringLiteral("main:"));
        rest = rest.mid(rest.indexOf(u':') + 1);
        bool cancel = true;  // the page's own event was already cancelled
        emit m_view->BeforeNavigate2(rest, isMainFrame, &cancel);
    }

private:
    CExplorer *m_view;
};

CExplorer::CExplorer(QWidget *parent) : QWebEngineView(parent)
{
    auto *page = new Page(TorvaneWebProfile(), this);
    QWebEngineScript hook;
    hook.setName(QStringLiteral("torvane-navigation"));
    hook.setSourceCode(NavigationHookSource());
    hook.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hook.setWorldId(QWebEngineScript::ApplicationWorld);
    hook.setRunsOnSubFrames(true);
    page->scripts().insert(hook);
    setPage(page);
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { emit DocumentComplete(url().toString()); });
}

CExplorer::~CExplorer() = default;

void CExplorer::Navigate(const QString &url) { load(QUrl(url)); }

void CExplorer::MoveWindow(int x, int y, int width, int height, bool repaint)
{
    setGeometry(x, y, width, height);
    setVisible(width > 0 && height > 0);
    if (repaint)
        update();
}

void CWebUIController::AttachBrowser(CExplorer *browser)
{
    if (!browser)
        return;
    browser->setContextMenuPolicy(Qt::NoContextMenu);
    QWebEnginePage *page = browser->page();
    if (!m_scrollBars)
        page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    QString css;
    if (!m_border)
        css += QStringLiteral("html,body{border:0 !important;outline:0 !important;}");
    if (!m_scrollBars)
        css += QStringLiteral("::-webkit-scrollbar{display:none !important;}");
    if (css.isEmpty())
        return;
    QWebEngineScript chrome;
    chrome.setName(QStringLiteral("torvane-chrome"));
    chrome.setSourceCode(QStringLiteral("(function(){var s=document.createElement('style');s.textContent='%1';"
                                        "(document.head||document.documentElement).appendChild(s);})();")
                             .arg(css));
    chrome.setInjectionPoint(QWebEngineScript::DocumentReady);
    chrome.setWorldId(QWebEngineScript::ApplicationWorld);
    chrome.setRunsOnSubFrames(true);
    page->scripts().insert(chrome);
}
