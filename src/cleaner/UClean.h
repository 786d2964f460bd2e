#pragma once
// The cache cleaner, "缓存清理工具": two jobs behind two check boxes, started only once the
// player has typed "yes". The Flash job empties the Flash runtime's shared objects of
// every site and the launcher's own folder; the browser job empties the web profile's HTTP
// cache and takes the publisher's cookies. What the running engine holds is cleared
// through the engine; what it cannot clear without cutting the game off goes at the next
// start, before the engine opens the profile. A run blocks the dialog until it is done;
// the dialog stays open for another run and never ends the game.
#include <QDialog>
#include <QFont>
#include <QTimer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CUClean : public QDialog {
    Q_OBJECT
public:
    // Results of the two ways out, as the dialog manager numbers them; neither cleans.
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;
    // How often the confirmation box is read.
    static constexpr int kConfirmationPeriodMs = 200;
    // How long the wait text stays after the jobs.
    static constexpr int kAfterRunMs = 500;
    // The bound on each wait for the engine's confirmation.
    static constexpr int kEngineBoundMs = 5000;

    explicit CUClean(QWidget *parent = nullptr);
    ~CUClean() override;

    // The two jobs; their results are not read.
    bool ClearFlashCache();
    bool ClearUrlCache();

    QCheckBox *BrowserBox() const { return m_browserBox; }
    QCheckBox *FlashBox() const { return m_flashBox; }
    QPushButton *StartButton() const { return m_start; }
    QLineEdit *ConfirmationBox() const { return m_confirmation; }
    QLabel *WaitText() const { return m_wait; }
    QLabel *Prompt() const { return m_prompt; }
    const QFont &WaitFont() const { return m_waitFont; }

public slots:
    void reject() override;

protected:
    void OnInitDialog();
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void OnTimer();
    void OnStart();
    QList<QWidget *> RunHides() const;

    QFont m_waitFont;
    QCheckBox *m_browserBox = nullptr;
    QCheckBox *m_flashBox = nullptr;
    QPushButton *m_start = nullptr;
    QLineEdit *m_confirmation = nullptr;
    QLabel *m_wait = nullptr;
    QLabel *m_prompt = nullptr;
    QTimer m_timer;
    bool m_initialised = false;
    bool m_running = false;
};
