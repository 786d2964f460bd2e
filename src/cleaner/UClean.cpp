#include "cleaner/UClean.h"

#include "cleaner/CleanRules.h"
#include "cleaner/DirectoryTree.h"
#include "cleaner/LiveProfile.h"
#include "cleaner/ProfileCleanup.h"
#include "core/Environment.h"
#include "core/Tables.h"
#include "platform/ProfileLock.h"
#include "web/WebProfile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWebEngineProfile>

#include <functional>

namespace {

// Template 150, in dialog units.
constexpr QSize kTemplateSize{170, 78};
constexpr QRect kBrowserBoxRect{15, 11, 72, 10};
constexpr QRect kFlashBoxRect{93, 11, 63, 10};
constexpr QRect kPromptRect{9, 29, 155, 20};
constexpr QRect kConfirmationRect{21, 53, 40, 14};
constexpr QRect kStartRect{81, 53, 44, 14};
constexpr QRect kWaitRect{2, 3, 164, 72};

// "MS Shell Dlg" 9 points at 96 dots per inch.
constexpr int kDialogFontPixels = 12;
constexpr int kWaitFontPixels = 18;

template <typename W>
W *Place(QWidget *parent, const QRect &units)
{
    auto *w = new W(parent);
    w->setGeometry(DialogUnitsToPixels(units));
    return w;
}

// The player's other profiles get the same clean: at once where no launcher holds them
// (held meanwhile, so none starts on them), otherwise at the start of the launcher that
// does.
void CleanOtherProfiles(const std::function<PendingClean(const ProfileSlot &)> &clean)
{
    for (const ProfileSlot &other : OtherProfileSlots()) {
        if (!QFileInfo(other.storage).isDir())
            continue;
        CProfileLock lock;
        const bool free = lock.Hold(other.lockPath, other.slot);
        if (!AddPendingProfileCleanup(other.storage, clean(other)))
            continue;
        if (free)
            ApplyPendingProfileCleanup(other.storage);
        qCDebug(lcCleaner) << "profile" << other.storage << (free ? "cleaned" : "in use: cleaned at its next start");
    }
}

}  // namespace

CUClean::CUClean(QWidget *parent) : QDialog(parent)
{
    // A modal frame with a caption and the system menu: no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont dialogFont = font();
    dialogFont.setPixelSize(kDialogFontPixels);
    setFont(dialogFont);
    setFixedSize(DialogUnitsToPixels(QRect(QPoint(), kTemplateSize)).size());

    // In the template's order, which is also the order the focus takes.
    m_browserBox = Place<QCheckBox>(this, kBrowserBoxRect);
    m_flashBox = Place<QCheckBox>(this, kFlashBoxRect);
    m_prompt = Place<QLabel>(this, kPromptRect);
    m_prompt->setWordWrap(true);
    m_prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_confirmation = Place<QLineEdit>(this, kConfirmationRect);
    m_start = Place<QPushButton>(this, kStartRect);
    // Not the default button: Enter in the box means OK, not "start".
    m_start->setAutoDefault(false);
    m_wait = Place<QLabel>(this, kWaitRect);
    m_wait->setWordWrap(true);
    m_wait->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wait->setAutoFillBackground(true);
    m_wait->hide();

    m_timer.setInterval(kConfirmationPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, &CUClean::OnTimer);
    connect(m_start, &QPushButton::clicked, this, &CUClean::OnStart);
}

CUClean::~CUClean() = default;

void CUClean::showEvent(QShowEvent *event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CUClean::OnInitDialog()
{
    setWindowTitle(GetUiText(40));
    m_browserBox->setText(GetUiText(23));
    m_start->setText(GetUiText(24));
    m_flashBox->setText(GetUiText(25));
    m_prompt->setText(GetUiText(26));

    m_flashBox->setChecked(true);
    m_browserBox->setChecked(false);
    m_wait->hide();
    m_start->setEnabled(false);

    // 黑体 where it exists, else a CJK sans of this system.
    m_waitFont = QFont();
    m_waitFont.setFamilies({QStringLiteral("黑体"), QStringLiteral("SimHei"), QStringLiteral("Noto Sans CJK SC"),
                            QStringLiteral("WenQuanYi Zen Hei")});
    m_waitFont.setStyleHint(QFont::SansSerif);
    m_waitFont.setPixelSize(kWaitFontPixels);
    m_waitFont.setWeight(QFont::Normal);
    m_waitFont.setItalic(false);
    m_waitFont.setUnderline(false);
    m_waitFont.setStrikeOut(false);

    m_timer.start();
}

void CUClean::OnTimer() { m_start->setEnabled(IsConfirmationText(m_confirmation->text())); }

QList<QWidget *> CUClean::RunHides() const { return {m_start, m_flashBox, m_browserBox, m_confirmation, m_prompt}; }

void CUClean::OnStart()
{
    if (m_running)
        return;
    m_running = true;
    m_timer.stop();
    const bool flash = m_flashBox->isChecked();
    const bool browser = m_browserBox->isChecked();
    qCDebug(lcCleaner) << "clean started; Flash job:" << flash << "browser job:" << browser;

    for (QWidget *w : RunHides())
        w->hide();
    m_wait->setFont(m_waitFont);
    m_wait->setText(GetUiText(7));
    m_wait->show();
    m_wait->raise();
    // The jobs hold the thread: the wait text is painted and handed to the screen first.
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    if (flash)
        ClearFlashCache();
    if (browser)
        ClearUrlCache();
    m_confirmation->clear();
    WaitWithoutUserInput([] { return false; }, kAfterRunMs);

    m_wait->hide();
    for (QWidget *w : RunHides())
        w->show();
    // A click queued during the run must not find the button still enabled.
    OnTimer();
    m_timer.start();
    m_running = false;
    qCDebug(lcCleaner) << "clean finished";
}

bool CUClean::ClearFlashCache()
{
    QWebEngineProfile *profile = TorvaneWebProfile();
    // Only open pages can empty their storage now; the engine keeps every other site's on
    // disk, and a movie still playing writes back what it holds when it closes. The
    // storage folder goes at the next start, before the engine opens the profile.
    if (!profile->isOffTheRecord()) {
        AddPendingProfileCleanup(profile->persistentStoragePath(), PendingClean{true, 0, QString()});
        CleanOtherProfiles([](const ProfileSlot &) { return PendingClean{true, 0, QString()}; });
    }
    ClearStorageOfOpenPages(profile, kEngineBoundMs);

    const QString dataDirectory = GetDataDirectory();
    if (dataDirectory.isEmpty()) {
        qCInfo(lcCleaner) << "no per-user data folder: the launcher's folder is left alone";
        return true;
    }
    // The data directory's parent: the data directories of every agent code.
    const QString launcherFolder = FolderOf(dataDirectory.chopped(1));
    // Running engines have their profiles open, and the lock keeps two launchers off one.
    DeleteDirectoryTree(launcherFolder, [](const QString &relative) {
        const QStringList parts = relative.split(u'/');
        return parts.size() == 2 && IsWebProfileEntry(parts[1]);
    });
    return true;
}

bool CUClean::ClearUrlCache()
{
    QWebEngineProfile *profile = TorvaneWebProfile();
    if (!profile->isOffTheRecord()) {
        // The engine's own cache clearing restarts its network side and cuts every open
        // page, the game's included, off the network: the cache goes at the next start.
        // So do cookies it has not written yet, and deletions it may not get to write.
        PendingClean next{false, ToEngineTime(QDateTime::currentDateTimeUtc()), QString()};
        const QString storage = QDir::cleanPath(profile->persistentStoragePath());
        const QString cache = QDir::cleanPath(profile->cachePath());
        const QString cacheName = QFileInfo(cache).fileName();
        if (FolderOf(cache) == FolderOf(storage) && cache != storage && IsPlainFolderName(cacheName))
            next.httpCache = cacheName;
        else
            qCWarning(lcCleaner) << "the HTTP cache" << cache << "is not beside the profile; it stays";
        AddPendingProfileCleanup(storage, next);
        CleanOtherProfiles([&next](const ProfileSlot &other) {
            PendingClean clean = next;
            clean.httpCache = QFileInfo(other.cache).fileName();
            return clean;
        });
    }
    return DeletePublisherCookies(profile, kEngineBoundMs);
}

void CUClean::reject() { done(kResultCancel); }

void CUClean::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & ~Qt::KeypadModifier)) {
        // A push button with the focus takes Enter itself; anywhere else it means OK.
        if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button && button->isEnabled()) {
            button->click();
        } else {
            done(kResultOk);
        }
        return;
    }
    QDialog::keyPressEvent(event);
}
