#include "update/DownloadWorker.h"

#include "core/HttpFetch.h"

#include "core/Tables.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

// From 7.84 on, curl_global_init and curl_global_cleanup count references under a lock,
// which is what lets each download hold a reference of its own from another thread.
static_assert(LIBCURL_VERSION_NUM >= 0x075400, "libcurl 7.84 or later is needed");

namespace {

Q_LOGGING_CATEGORY(lcDownload, "torvane.update", QtWarningMsg)

// One read as the window sees it: one file write and one record each.
constexpr size_t kChunkBytes = 16384;
// What libcurl takes from the socket at once, split into reads of kChunkBytes: fewer
// system calls, the same records.
constexpr long kReceiveBufferBytes = 65536;
constexpr long kConnectTimeoutSeconds = 15;
// Requests for one download at most, the first included.
constexpr int kMaxRequests = 6;

// Less than one byte a second for this long counts as a failed read.
constexpr long kStallSeconds = 30;
constexpr long kMaxRedirects = 5;
// How long the receiving thread lets records gather after handing some over.
constexpr int kHandOverPauseMs = 10;

class CDownloadAnchor;

// One thing for the receiver: a chunk's figures, or the end.
using Delivery = std::variant<DownloadProgress, DownloadEnd>;

// The download thread's only way to the receiving side: a target that the receiving side
// clears when it goes. Posting under the lock keeps the target alive for the post.
struct Mailbox {
    std::mutex mutex;
    CDownloadAnchor *anchor = nullptr;
    std::deque<Delivery> pending;
    bool scheduled = false;  // a drain is queued or pausing on the anchor's thread
    bool closed = false;     // nothing more will come

    // Queues `delivery` for the anchor's thread, unless the anchor is gone.
    void Deliver(Delivery delivery);
    // Runs `call` once on the anchor's thread, unless the anchor is gone by then.
    void Call(std::function<void()> call);
    // Nothing more will come: once everything queued is handed over, the anchor goes.
    void Close();

private:
    void ScheduleLocked();
};

// A child of the receiver (or of the application) on the receiving thread, holding the
// callbacks there. Calls queued for it die with it.
//
// Waking the receiving thread for every 16 KiB halves the speed of a fast download, so the
// thread is woken once, hands over everything queued, and looks again only after a short
// pause; every record still arrives, whole and in order.
class CDownloadAnchor : public QObject {
public:
    CDownloadAnchor(QObject *parent, std::shared_ptr<Mailbox> mailbox,
                    std::function<void(const DownloadProgress &)> onProgress, std::function<void(DownloadEnd)> onEnded)
        : QObject(parent), m_mailbox(std::move(mailbox)), m_onProgress(std::move(onProgress)),
          m_onEnded(std::move(onEnded))
    {
        m_pause.setSingleShot(true);
        m_pause.setInterval(kHandOverPauseMs);
        QObject::connect(&m_pause, &QTimer::timeout, this, [this] { Settle(); });
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->anchor = this;
    }
    ~CDownloadAnchor() override
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->anchor = nullptr;
        m_mailbox->pending.clear();
    }

    // Hands over what is queued one at a time, so that a callback that runs a nested event
    // loop still sees later records after earlier ones; then pauses.
    void Drain()
    {
        const QPointer<CDownloadAnchor> alive(this);
        while (alive) {
            Delivery next;
            {
                std::lock_guard lock(m_mailbox->mutex);
                if (m_mailbox->pending.empty())
                    break;
                next = std::move(m_mailbox->pending.front());
                m_mailbox->pending.pop_front();
            }
            if (const auto *progress = std::get_if<DownloadProgress>(&next)) {
                if (m_onProgress)
                    m_onProgress(*progress);
            } else if (m_onEnded) {
                m_onEnded(std::get<DownloadEnd>(next));
            }
        }
        if (alive)
            m_pause.start();
    }

private:
    // After the pause: more to hand over, the end of the line, or back to waiting.
    void Settle()
    {
        {
            std::lock_guard lock(m_mailbox->mutex);
            if (m_mailbox->pending.empty()) {
                if (m_mailbox->closed)
                    deleteLater();
                else
                    m_mailbox->scheduled = false;
                return;
            }
        }
        Drain();
    }

    const std::shared_ptr<Mailbox> m_mailbox;
    const std::function<void(const DownloadProgress &)> m_onProgress;
    const std::function<void(DownloadEnd)> m_onEnded;
    QTimer m_pause;
};

void Mailbox::ScheduleLocked()
{
    if (anchor && !scheduled) {
        scheduled = true;
        QMetaObject::invokeMethod(anchor, [target = anchor] { target->Drain(); }, Qt::QueuedConnection);
    }
}

void Mailbox::Deliver(Delivery delivery)
{
    std::lock_guard lock(mutex);
    if (!anchor)
        return;
    pending.push_back(std::move(delivery));
    ScheduleLocked();
}

void Mailbox::Call(std::function<void()> call)
{
    std::lock_guard lock(mutex);
    if (anchor)
        QMetaObject::invokeMethod(anchor, std::move(call), Qt::QueuedConnection);
}

void Mailbox::Close()
{
    std::lock_guard lock(mutex);
    closed = true;
    ScheduleLocked();
}

// A Content-Length value as a 32-bit count; 0 (no length) when it is not one.
quint32 ParseLength(const QByteArray &value)
{
    if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    bool ok = false;
    const qulonglong length = value.toULongLong(&ok);
    return ok && length <= UINT32_MAX ? quint32(length) : 0;
}

quint32 NowMs()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// One download, run start to end on its own thread.
class CDownloadRun {
public:
    CDownloadRun(const DownloadJob &job, std::shared_ptr<Mailbox> window, std::shared_ptr<Mailbox> application)
        : m_job(job), m_window(std::move(window)), m_application(std::move(application)), m_file(job.path)
    {
    }
    void Run();

private:
    // Why a request stopped early, on our side.
    enum class Stop { None, Complete, FileFailed, TooLong };
    // How one request went.
    enum class Attempt { NotOpened, DataEnded, ReadFailed, Stopped };

    DownloadEnd Download();
    Attempt Request();
    bool Open();
    bool Chunk(const char *data, size_t size);
    void ShowBusyMessage();

    static size_t OnHeader(char *data, size_t size, size_t count, void *self);
    static size_t OnBody(char *data, size_t size, size_t count, void *self);

    const DownloadJob m_job;
    const std::shared_ptr<Mailbox> m_window;
    const std::shared_ptr<Mailbox> m_application;
    QFile m_file;
    CURL *m_curl = nullptr;
    bool m_opened = false;  // this request's 2xx headers have arrived
    bool m_started = false;
    Stop m_stop = Stop::None;
    quint32 m_announcedLength = 0;  // of the answer whose headers are coming in
    quint32 m_received = 0;
    quint32 m_length = 0;
    quint32 m_elapsedMs = kFirstChunkElapsedMs;
    quint32 m_startMs = 0;
    int m_lastPercent = 0;
};

void CDownloadRun::Run()
{
    DownloadEnd end = DownloadEnd::Failed;
    curl_slist *headers = nullptr;
    // Past any cache between us and the server: the file must be the server's newest.
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    const QByteArray url = m_job.address.toUtf8();
    if (CURL *curl = curl_easy_init()) {
        m_curl = curl;
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "TorvaneDownload");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        UseSystemTrust(curl);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        // A proxy's own answer to CONNECT is not the server's.
        curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CDownloadRun::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CDownloadRun::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        end = Download();
        curl_easy_cleanup(curl);
    } else {
        qCWarning(lcDownload) << "download of" << m_job.address << "could not start libcurl";
    }
    curl_slist_free_all(headers);
    m_file.close();
    m_window->Deliver(end);
    m_window->Close();
    m_application->Close();
    // A libcurl without that lock keeps the reference for the life of the process instead.
    if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE)
        curl_global_cleanup();
}

DownloadEnd CDownloadRun::Download()
{
    for (int request = 1;; ++request) {
        switch (Request()) {
        case Attempt::NotOpened:
            return DownloadEnd::Failed;
        case Attempt::DataEnded:
            return DownloadEnd::DataEnded;
        case Attempt::Stopped:
            if (m_stop == Stop::Complete)
                return DownloadEnd::Complete;
            if (m_stop == Stop::FileFailed)
                ShowBusyMessage();
            return DownloadEnd::Failed;
        case Attempt::ReadFailed:
            // A new request, whose answer starts the file again from the first byte: after
            // the first drop, and after any later one that came once the new answer had
            // brought some of the body. A bound keeps a server that always drops from
            // keeping the player for ever.
            if ((request > 1 && m_received == 0) || request >= kMaxRequests) {
                ShowBusyMessage();
                return DownloadEnd::Failed;
            }
            break;
        }
    }
}

CDownloadRun::Attempt CDownloadRun::Request()
{
    m_opened = false;
    m_stop = Stop::None;
    const CURLcode rc = curl_easy_perform(m_curl);
    if (m_stop != Stop::None)
        return Attempt::Stopped;
    if (!m_opened) {
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        qCWarning(lcDownload) << "no answer for" << m_job.address << "- status" << status << curl_easy_strerror(rc);
        return Attempt::NotOpened;
    }
    if (rc == CURLE_OK)
        return Attempt::DataEnded;
    qCWarning(lcDownload) << "reading" << m_job.address << "failed after" << m_received << "bytes:"
                          << curl_easy_strerror(rc);
    return Attempt::ReadFailed;
}

// The headers of a 2xx answer are in: the body that follows is the file's.
bool CDownloadRun::Open()
{
    m_opened = true;
    m_length = m_announcedLength;
    m_received = 0;
    if (!m_started) {
        m_started = true;
        m_startMs = NowMs();
    }
    // Created, or emptied again for a new answer after a failed read.
    m_file.close();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        qCWarning(lcDownload) << "cannot create" << m_job.path << m_file.errorString();
        m_stop = Stop::FileFailed;
        return false;
    }
    return true;
}

bool CDownloadRun::Chunk(const char *data, size_t size)
{
    if (quint64(m_received) + size > UINT32_MAX) {
        qCWarning(lcDownload) << m_job.address << "is longer than 4 GiB";
        m_stop = Stop::TooLong;
        return false;
    }
    if (m_file.write(data, qint64(size)) != qint64(size)) {
        qCWarning(lcDownload) << "cannot write" << m_job.path << m_file.errorString();
        m_stop = Stop::FileFailed;
        return false;
    }
    m_received += quint32(size);
    DownloadProgress progress = ComputeDownloadProgress(m_received, m_length, m_elapsedMs, m_lastPercent);
    m_lastPercent = progress.percent;
    const bool complete = progress.percent == 100;
    // The window starts the file as soon as it sees 100, so it must be whole by then.
    if (complete)
        m_file.close();
    m_window->Deliver(std::move(progress));
    m_elapsedMs = NextElapsedMs(NowMs(), m_startMs);
    if (complete)
        m_stop = Stop::Complete;
    return !complete;
}

void CDownloadRun::ShowBusyMessage()
{
    // Widgets live on the application's thread; the box is shown there.
    m_application->Call([] {
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QMessageBox::warning(nullptr, QCoreApplication::applicationName(), GetUiText(43));
    });
}

size_t CDownloadRun::OnHeader(char *data, size_t size, size_t count, void *self)
{
    auto *run = static_cast<CDownloadRun *>(self);
    const size_t bytes = size * count;
    if (run->m_opened)
        return bytes;  // trailers
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        run->m_announcedLength = 0;  // a new answer, after a redirect
    } else if (line.size() > 15 && qstrnicmp(line.constData(), "content-length:", 15) == 0) {
        run->m_announcedLength = ParseLength(line.mid(15).trimmed());
    } else if (line.isEmpty()) {
        // The end of an answer's headers; only a 2xx answer's body is the file.
        long status = 0;
        curl_easy_getinfo(run->m_curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300 && !run->Open())
            return 0;
    }
    return bytes;
}

size_t CDownloadRun::OnBody(char *data, size_t size, size_t count, void *self)
{
    auto *run = static_cast<CDownloadRun *>(self);
    const size_t bytes = size * count;
    if (!run->m_opened)
        return bytes;  // not the answer's body (a redirect's, an error's)
    // One record per read of at most 16 384 bytes, however much libcurl hands over at once.
    for (size_t done = 0; done < bytes;) {
        const size_t piece = std::min(bytes - done, kChunkBytes);
        if (!run->Chunk(data + done, piece))
            return 0;  // stops the transfer; the rest of the body is not read
        done += piece;
    }
    return bytes;
}

}  // namespace

void StartDownload(const DownloadJob &job, QObject *receiver, std::function<void(const DownloadProgress &)> onProgress,
                   std::function<void(DownloadEnd)> onEnded)
{
    auto window = std::make_shared<Mailbox>();
    if (receiver)
        new CDownloadAnchor(receiver, window, std::move(onProgress), std::move(onEnded));
    auto application = std::make_shared<Mailbox>();
    if (QCoreApplication *app = QCoreApplication::instance())
        new CDownloadAnchor(app, application, {}, {});
    // The thread's own reference on libcurl's global state, dropped when it ends.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
        // Made on the thread itself, so that its file object belongs to that thread.
        std::thread([job, window, application] { CDownloadRun(job, window, application).Run(); }).detach();
    } catch (const std::system_error &error) {
        qCWarning(lcDownload) << "cannot start the download thread:" << error.what();
        window->Close();
        application->Close();
        curl_global_cleanup();
    }
}
