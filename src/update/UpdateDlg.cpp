#include "update/UpdateDlg.h"

#include "core/AppState.h"
#include "core/Environment.h"
#include "core/Md5.h"
#include "core/Relaunch.h"
#include "core/Signature.h"
#include "core/VersionCheck.h"
#include "core/Tables.h"
#include "flash/ExternalCall.h"
#include "flash/FlashRuntime.h"
#include "flash/FlashVersion.h"
#include "flash/ShockwaveFlash.h"
#include "platform/ProfileLock.h"
#include "platform/Quit.h"
#include "skin/LinkBar.h"
#include "update/DownloadWorker.h"
#include "web/WebProfile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <sys/wait.h>

Q_LOGGING_CATEGORY(lcUpdateWindow, "torvane.update", QtWarningMsg)

namespace {

const QColor kLabelText(212, 190, 141);

// How long the hand-over watches the started build: the loader refuses a build at once, and a
// good build ends within a second or two, once it has put itself in place and started that.
constexpr int kTrialWatchMs = 30000;
constexpr int kTrialPollMs = 50;
const QColor kLabelBackground(17, 13, 10);

// A label over the picture: its text on the dark of its own cells only, the rest of its
// rectangle the picture beneath, as the dialog's static texts were drawn.
class CellLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter p(this);
            const QRect cells = QStyle::alignedRect(
                layoutDirection(), alignment(),
                QSize(fontMetrics().horizontalAdvance(text()), fontMetrics().height()), contentsRect());
            p.fillRect(cells.intersected(contentsRect()), kLabelBackground);
        }
        QLabel::paintEvent(event);
    }
};

// A build that may not run: it goes, the player is told, nothing starts.
void RefuseUpdate(const QString &update)
{
    QFile::remove(update);
    QMessageBox::warning(nullptr, QCoreApplication::applicationName(), GetUiText(45));
}

// The digest only proves the download whole; whoever can change the version file can
// announce any build. The channel's signature proves it is the operator's.
bool IsSignedByChannel(const QString &update)
{
    QFile file(update);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return file.error() == QFileDevice::NoError &&
           VerifyBuildSignature(bytes, AppState().ExpectedSignature(), AppState().UpdateKeys());
}

}  // namespace

CUpdateDlg::CUpdateDlg(QWidget *parent) : CStandardDialog(parent)
{
    m_links = new CLinkBar(this);
    m_notice = new CExplorer(this);
    m_progress = new CShockwaveFlash(this, TorvaneWebProfile());
    setMouseTracking(true);

    // Without a runtime that can run, the progress movie cannot play: offer a new one.
    if (!IsFlashRuntimeUsable()) {
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), GetUiText(8),
                        QMessageBox::Yes | QMessageBox::No);
        if (box.exec() == QMessageBox::Yes) {
            QDesktopServices::openUrl(QUrl(FlashDownloadPage()));
            PostQuitMessage(0);
        }
    }
}

CUpdateDlg::~CUpdateDlg() = default;

QString CUpdateDlg::UpdateExecutablePath()
{
    const QString dataDir = GetDataDirectory();
    return dataDir.isEmpty() ? QString() : dataDir + GetAgentCode() + QStringLiteral("vandor.exe");
}

QLabel *CUpdateDlg::AddLabel(const QString &text, int rect)
{
    auto *label = new CellLabel(text, this);
    // The rectangles were laid out for the desktop's 9-point dialog font, six pixels a digit:
    // the size value of a launcher under 10 MB ("4480.0 KB / 4523.1 KB") fits at this size.
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kLabelText);
    label->setPalette(palette);
    label->setGeometry(GetLayoutRect(rect).ToQRect());
    label->show();
    return label;
}

void CUpdateDlg::OnInitDialog()
{
    CStandardDialog::OnInitDialog();
    m_links->Create();

    AddLabel(GetUiText(14), 8);
    m_sizeValue = AddLabel(QStringLiteral("..."), 9);
    AddLabel(GetUiText(15), 10);
    m_speedValue = AddLabel(QStringLiteral("..."), 11);
    AddLabel(GetUiText(12), 12);

    m_progress->setGeometry(GetLayoutRect(13).ToQRect());
    // Our own compiled-in copy, never a file another user may have put in a shared folder.
    m_progress->LoadMovie(0, BuiltInMovieUrl(QStringLiteral("ProgressBar.swf")).toString());

    m_notice->MoveWindow(0, 0, 0, 0);
    connect(m_notice, &CExplorer::DocumentComplete, this, &CUpdateDlg::OnDocumentComplete);
    m_notice->Navigate(QStringLiteral("about:blank"));
    m_controller.SetBorder(false);
    m_controller.SetScrollBars(false);
    m_controller.AttachBrowser(m_notice);
    // Only a web page is the notice (never a local file), as with the login page.
    if (IsOpenableWebAddress(AppState().Config().noticeweb))
        m_notice->Navigate(AppState().Config().noticeweb);

    // Only a web address is downloaded: the version file must not name a local file.
    const QString address = AppState().Config().exeurl;
    const QString path = UpdateExecutablePath();
    if (!IsOpenableWebAddress(address) || path.isEmpty()) {
        qCWarning(lcUpdateWindow) << "no download: address" << address << "path" << path;
        return;
    }
    StartDownload(DownloadJob{address + MakeRandQuery(QStringLiteral("?")), path}, this,
                  [this](const DownloadProgress &progress) { OnProgress(progress); });
}

void CUpdateDlg::OnDocumentComplete(const QString &url)
{
    if (url != QStringLiteral("about:blank") && m_noticeHidden) {
        const LayoutRect &r = GetLayoutRect(7);
        m_notice->MoveWindow(r.left, r.top, r.Width(), r.Height(), true);
        m_noticeHidden = false;
    }
}

void CUpdateDlg::OnProgress(const DownloadProgress &progress)
{
    m_speedValue->setText(progress.speedText);
    m_speedValue->repaint();
    m_sizeValue->setText(progress.sizeText);
    try {
        m_progress->PostCall(BuildProgressRequest(progress.percent));
    } catch (const CFlashCallException &e) {
        qCInfo(lcUpdateWindow) << "the progress movie cannot show" << progress.percent << e.what();
    }
    if (progress.percent == 100 && !m_handedOver) {
        m_handedOver = true;
        HandOver();
    }
}

void CUpdateDlg::HandOver()
{
    const QString update = UpdateExecutablePath();
    // Only the build the version file names is ever started.
    QString digest;
    try {
        digest = CMD5Checksum::HashFile(update);
    } catch (const CFileException &) {
    }
    if (digest.isEmpty() || digest.compare(AppState().ExpectedDigest(), Qt::CaseInsensitive) != 0) {
        qCWarning(lcUpdateWindow) << "the downloaded build" << digest << "is not the announced"
                                  << AppState().ExpectedDigest();
        RefuseUpdate(update);
        return;
    }
    if (!AppState().UpdateKeys().isEmpty() && !IsSignedByChannel(update)) {
        qCWarning(lcUpdateWindow) << "the downloaded build" << digest << "is not signed by the channel";
        RefuseUpdate(update);
        return;
    }
    QFile::setPermissions(update, QFile::permissions(update) | QFile::ExeOwner | QFile::ReadOwner);
    const QString self = AppState().ModulePath();
    // The new build ends up waiting for this launcher's profile, not taking another.
    MarkProfileLeaving();
    m_trialPid = RunProgram(update, BuildRelaunchCommandLine(kVerbStartTempPathFile, self));
    if (!m_trialPid) {
        qCWarning(lcUpdateWindow) << "the new build did not start:" << update;
        PostQuitMessage(0);
        return;
    }
    m_trialClock.start();
    m_trialTimer = new QTimer(this);
    connect(m_trialTimer, &QTimer::timeout, this, &CUpdateDlg::WatchTrial);
    m_trialTimer->start(kTrialPollMs);
}

void CUpdateDlg::WatchTrial()
{
    int status = 0;
    const pid_t ended = ::waitpid(m_trialPid, &status, WNOHANG);
    // Another owner reaped it: nothing says it failed.
    if (ended < 0 || (ended == m_trialPid && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        m_trialTimer->stop();
        PostQuitMessage(0);
        return;
    }
    if (ended == 0) {
        if (m_trialClock.elapsed() < kTrialWatchMs)
            return;
        m_trialTimer->stop();
        qCWarning(lcUpdateWindow) << "the new build still runs after" << kTrialWatchMs << "ms; this launcher ends";
        PostQuitMessage(0);
        return;
    }
    m_trialTimer->stop();
    const QString how = WIFSIGNALED(status) ? QStringLiteral("on signal %1").arg(WTERMSIG(status))
                                            : QStringLiteral("with exit code %1").arg(WEXITSTATUS(status));
    qCWarning(lcUpdateWindow).noquote() << "the downloaded build" << AppState().ExpectedDigest() << "ended" << how
                                        << "before its version check: this system cannot start it (the loader's"
                                        << "reason is printed above), and it is not offered again while the version"
                                        << "file names it";
    RecordUnstartableBuild(AppState().ExpectedDigest());
    QFile::remove(UpdateExecutablePath());
    // The build this player has goes on: anew, straight to the login.
    const QString self = AppState().ModulePath();
    Relaunch(self, kVerbReStart, self);
    PostQuitMessage(0);
}

void CUpdateDlg::keyPressEvent(QKeyEvent *event)
{
    // Enter and Esc never end the update, wherever they come from (the notice page too).
    if (IsEnterOrEscape(event->key()))
        event->accept();
    else
        CStandardDialog::keyPressEvent(event);
}

void CUpdateDlg::mouseMoveEvent(QMouseEvent *event)
{
    m_links->OnMouseMove(event->position().toPoint());
    CStandardDialog::mouseMoveEvent(event);
}

void CUpdateDlg::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_links->OnMousePress(event->position().toPoint()))
        event->ignore();
}
