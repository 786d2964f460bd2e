/*
 * Cleans a profile while its engine is running, through the engine rather than its files. Both
 * cleaning functions send asynchronous requests and then sit in WaitWithoutUserInput, which keeps
 * events flowing so the answers can arrive. Their result says whether the engine answered within
 * the bound, not how much was removed.
 */
#include "cleaner/LiveProfile.h"

#include "cleaner/CleanRules.h"
#include "cleaner/CookieDatabase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkCookie>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// Outside the page's own scripts, so a page that replaced localStorage.clear cannot keep
// its data; the storage itself is the origin's, shared by every world.
const QString kClearStorage = QStringLiteral(
    "(function () { try { window.localStorage.clear(); return true; } catch (e) { return false; } })()");

// A cookie of a name and host no site uses: once the engine reports it set, every
// deletion sent before it has been carried out (the engine handles them in order).
const QByteArray kBarrierName = "torvane-cleaner-barrier";
// The top-level name "invalid" is reserved and never resolves, so no real site can share this
// host.
const QUrl kBarrierOrigin(QStringLiteral("http://cleaner.torvane.invalid/"));

// Looks at pages owned directly by the application object and at those anywhere below a top-level
// window. A page with any other owner is not found. The QPointers turn null if a page is deleted
// later.
std::vector<QPointer<QWebEnginePage>> OpenPages(QWebEngineProfile *profile)
{
    std::vector<QPointer<QWebEnginePage>> pages;
    QList<QWebEnginePage *> found = qApp->findChildren<QWebEnginePage *>(Qt::FindDirectChildrenOnly);
    for (QWidget *window : QApplication::topLevelWidgets())
        found += window->findChildren<QWebEnginePage *>();
    for (QWebEnginePage *page : found)
        if (page->profile() == profile)
            pages.emplace_back(page);
    return pages;
}

}  // namespace

// Runs a nested event loop until done() holds or the bound has passed. Timers, network and engine
// events are still handled, so other code can run and change state before this returns; only user
// input is held back.
bool WaitWithoutUserInput(const std::function<bool()> &done, int boundMs)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= boundMs)
            loop.quit();
    });
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Asked once more, so a condition met just as the time ran out still counts as success.
    return done();
}

bool ClearStorageOfOpenPages(QWebEngineProfile *profile, int boundMs)
{
    const auto pages = OpenPages(profile);
    // Shared with the callbacks, which may come after this call gave up waiting.
    auto pending = std::make_shared<int>(int(pages.size()));
    // Counts pages that answered but could not clear their storage. They lower pending too, so a
    // failure does not hold up the wait.
    auto failed = std::make_shared<int>(0);
    for (const QPointer<QWebEnginePage> &page : pages) {
        // The address is copied into the callback, which therefore does not need the page to exist
        // any more when it logs.
        page->runJavaScript(kClearStorage, QWebEngineScript::ApplicationWorld,
                            [pending, failed, url = page->url()](const QVariant &cleared) {
                                --*pending;
                                if (!cleared.toBool()) {
                                    ++*failed;
                                    qCDebug(lcCleaner) << "no web storage in" << url;
                                }
                            });
    }
    // With no open pages the count starts at 0 and this returns true at once.
    const bool answered = WaitWithoutUserInput([pending] { return *pending <= 0; }, boundMs);
    if (!answered)
        qCWarning(lcCleaner) << *pending << "pages did not confirm their storage was cleared";
    // For example, 3 pages with 1 silent and 1 failed give 3 - 1 - 1 = 1 cleared.
    qCDebug(lcCleaner) << "storage cleared in" << pages.size() - *pending - *failed << "of" << pages.size() << "pages";
    return answered;
}

// Takes the list of cookies from the profile's database file but sends each deletion to the
// engine, then proves the queue was worked off by setting and deleting the barrier cookie.
bool DeletePublisherCookies(QWebEngineProfile *profile, int boundMs)
{
    QWebEngineCookieStore *store = profile->cookieStore();
    std::vector<StoredCookie> stored;
    // A profile without storage on disk has no file to read: the list stays empty and no publisher
    // cookie is deleted, though the barrier still runs.
    if (!profile->isOffTheRecord() && !profile->persistentStoragePath().isEmpty())
        stored = ReadStoredCookies(profile->persistentStoragePath() + QStringLiteral("/Cookies"));
    int sent = 0;
    for (const StoredCookie &c : stored) {
        const QString source = CookieSourceAddress(c.domain, c.path, c.secure);
        if (!ShouldDeleteCookie(source))
            continue;
        store->deleteCookie(QNetworkCookie(c.name.toUtf8()), QUrl(source));
        ++sent;
    }

    const auto isBarrier = [](const QNetworkCookie &cookie) {
        // Compares the end of the domain, so it matches with or without a leading dot.
        return cookie.name() == kBarrierName && cookie.domain().endsWith(kBarrierOrigin.host());
    };
    bool set = false;
    bool removed = false;
    // Ends both connections when the function returns. It is declared after the two flags and so
    // destroyed before them, which keeps the lambdas from touching dead locals.
    QObject guard;
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, &guard,
                     [&](const QNetworkCookie &cookie) { set = set || isBarrier(cookie); });
    // A removal counts only after the barrier was seen set, so one left by an earlier call cannot
    // confirm this one when it is replaced.
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, &guard,
                     [&](const QNetworkCookie &cookie) { removed = removed || (set && isBarrier(cookie)); });
    // Sent after the deletions, whose completion it marks, and after the connections, so that its
    // signal is not missed.
    store->setCookie(QNetworkCookie(kBarrierName, "1"), kBarrierOrigin);
    WaitWithoutUserInput([&] { return set; }, boundMs);
    // Sent even when the first wait timed out, so the barrier is not left in the store. Each wait
    // has its own bound, so the call can take about twice boundMs.
    store->deleteCookie(QNetworkCookie(kBarrierName), kBarrierOrigin);
    WaitWithoutUserInput([&] { return removed; }, boundMs);
    if (!set || !removed)
        qCWarning(lcCleaner) << "the engine did not confirm the cookie deletions in time";
    qCDebug(lcCleaner) << "publisher cookies deleted through the engine:" << sent << "of" << stored.size();
    return set && removed;
}
