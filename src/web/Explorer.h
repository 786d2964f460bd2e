#pragma once
#include <QString>
#include <QWebEngineView>

class QWebEngineProfile;

// The embedded browser. Every navigation, frames included, is reported before it
// starts and can be cancelled there; each completed document is reported with its address.
class CExplorer : public QWebEngineView {
    Q_OBJECT
public:
    explicit CExplorer(QWidget *parent = nullptr);
    ~CExplorer() override;

    void Navigate(const QString &url);
    // A 0 x 0 size hides the browser.
    void MoveWindow(int x, int y, int width, int height, bool repaint = true);

signals:
    // Set *cancel to true to stop the navigation; the address is as the engine reports it.
    void BeforeNavigate2(const QString &url, bool isMainFrame, bool *cancel);
    void DocumentComplete(const QString &url);

private:
    class Page;
    friend class Page;
};

// Hands an address a page chose to the desktop: web pages to the user's browser, mail
// addresses to the mail program, nothing else to any program.
void OpenOutside(const QUrl &url);

// Makes the pages of one browser look like part of the launcher: no context menu, and,
// when the flags are cleared before attaching, no border and no scroll bars, in frames too.
class CWebUIController {
public:
    void SetBorder(bool on) { m_border = on; }
    void SetScrollBars(bool on) { m_scrollBars = on; }
    void AttachBrowser(CExplorer *browser);

private:
    bool m_border = true;
    bool m_scrollBars = true;
};
