#pragma once
// The update window over the login picture, shown instead of the login dialog when an
// update is due: the link bar, the channel's notice page, the download's size and speed,
// and the progress movie. It downloads the new build and hands over to it at 100 percent.
#include "skin/StandardDialog.h"
#include "update/DownloadFigures.h"
#include "web/Explorer.h"

#include <QElapsedTimer>

#include <sys/types.h>

class CLinkBar;
class QTimer;
class CShockwaveFlash;
class QLabel;

class CUpdateDlg : public CStandardDialog {
    Q_OBJECT
public:
    explicit CUpdateDlg(QWidget *parent);
    ~CUpdateDlg() override;

    void OnInitDialog() override;

    // One chunk's figures from the download; at exactly 100 percent the downloaded build
    // is checked and started, and the launcher ends once the build is seen to run. A build
    // that dies before its version check (the loader refused it) is not offered again, and
    // this launcher starts anew for the login instead.
    void OnProgress(const DownloadProgress &progress);

    CExplorer *NoticeBrowser() const { return m_notice; }
    bool NoticeHidden() const { return m_noticeHidden; }
    CShockwaveFlash *ProgressMovie() const { return m_progress; }
    QLabel *SizeLabel() const { return m_sizeValue; }
    QLabel *SpeedLabel() const { return m_speedValue; }

    // Where the downloaded build goes: the data directory, the agent code, "vandor.exe".
    static QString UpdateExecutablePath();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void OnDocumentComplete(const QString &url);
    void HandOver();
    void WatchTrial();
    QLabel *AddLabel(const QString &text, int rect);

    CLinkBar *m_links = nullptr;
    CWebUIController m_controller;
    bool m_noticeHidden = true;
    CExplorer *m_notice = nullptr;
    CShockwaveFlash *m_progress = nullptr;
    QLabel *m_sizeValue = nullptr;
    QLabel *m_speedValue = nullptr;
    bool m_handedOver = false;
    // The started build, watched until it ends: a good one ends 0 once it has handed over.
    pid_t m_trialPid = 0;
    QTimer *m_trialTimer = nullptr;
    QElapsedTimer m_trialClock;
};
