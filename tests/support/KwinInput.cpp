/*
 * Drives KWin in two separate ways: input goes over a Wayland connection owned by the object,
 * screenshots over the session bus and a pipe. The constructor connects, binds the fake-input
 * global while the registry is being listed, then authenticates before a key or click is sent.
 * Each input change is followed by a round trip, so KWin has handled it before the pause begins.
 */
#include "support/KwinInput.h"

#include "fake-input-client-protocol.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QThread>
#include <QVariantMap>

#include "support/Wait.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <QDebug>

namespace {

constexpr uint32_t kLeftButton = 0x110;  // BTN_LEFT
constexpr uint32_t kFakeInputVersion = 4;  // keyboard_key

// A typist's pace: each change held a little, as the X tests' keys are.
void Pace() { QThread::msleep(20); }

}  // namespace

KwinFakeInput::KwinFakeInput()
{
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return;
    static const wl_registry_listener listener{&KwinFakeInput::Global, &KwinFakeInput::GlobalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    // Global runs inside this round trip; m_input stays null if the interface is absent or older
    // than version 4.
    wl_display_roundtrip(m_display);
    if (!m_input)
        return;
    org_kde_kwin_fake_input_authenticate(m_input, "torvane tests", "types the player's keys");
    Sync();
}

KwinFakeInput::~KwinFakeInput()
{
    // Proxies go before the connection they belong to; the checks cover a constructor that
    // returned early.
    if (m_input)
        org_kde_kwin_fake_input_destroy(m_input);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

void KwinFakeInput::Global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<KwinFakeInput *>(data);
    // Binding a version above the advertised one is a protocol error that ends the connection, so
    // it is checked first.
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= kFakeInputVersion)
        self->m_input = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kFakeInputVersion));
}

bool KwinFakeInput::Sync() { return m_display && wl_display_roundtrip(m_display) >= 0; }

bool KwinFakeInput::Key(uint32_t key)
{
    if (!m_input)
        return false;
    org_kde_kwin_fake_input_keyboard_key(m_input, key, WL_KEYBOARD_KEY_STATE_PRESSED);
    const bool pressed = Sync();
    Pace();
    // Sent even if the press failed, so a key is not left held down.
    org_kde_kwin_fake_input_keyboard_key(m_input, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    const bool released = Sync();
    Pace();
    return pressed && released;
}

bool KwinFakeInput::Click(double x, double y)
{
    if (!m_input)
        return false;
    org_kde_kwin_fake_input_pointer_motion_absolute(m_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    Sync();
    Pace();
    org_kde_kwin_fake_input_button(m_input, kLeftButton, WL_POINTER_BUTTON_STATE_PRESSED);
    Sync();
    Pace();
    org_kde_kwin_fake_input_button(m_input, kLeftButton, WL_POINTER_BUTTON_STATE_RELEASED);
    // A failed connection stays failed, so this last result also covers the earlier round trips.
    return Sync();
}

bool KwinScreenshot(const QString &png)
{
    int pipe[2];
    // Non-blocking, so reading an empty pipe returns at once and the wait can go on to look at the
    // reply.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    QDBusMessage capture = QDBusMessage::createMethodCall("org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2",
                                                          "org.kde.KWin.ScreenShot2", "CaptureActiveScreen");
    // QDBusUnixFileDescriptor duplicates the descriptor, so the local write end can be closed
    // straight after.
    capture << QVariantMap{{"include-cursor", false}, {"native-resolution", true}}
            << QVariant::fromValue(QDBusUnixFileDescriptor(pipe[1]));
    ::close(pipe[1]);
    QDBusPendingReply<QVariantMap> reply = QDBusConnection::sessionBus().asyncCall(capture, 30000);
    // KWin writes the pixels while and after it answers; the answer says how many. (The sent
    // call keeps a copy of the pipe's end, so its end is never seen here.)
    QByteArray pixels;
    // Minus one means the size is not yet known; pixels may arrive before the answer.
    qsizetype needed = -1;
    char chunk[65536];
    const bool read = WaitFor(
        [&] {
            ssize_t n;
            // Drained on every pass, since a full pipe would hold up the writer.
            while ((n = ::read(pipe[0], chunk, sizeof chunk)) > 0)
                pixels.append(chunk, n);
            if (reply.isFinished() && needed < 0) {
                // An error ends the wait early; the check after the loop turns it into a failure.
                if (reply.isError())
                    return true;
                // A stride of 6400 and a height of 1000 need 6,400,000 bytes.
                needed = qsizetype(reply.value().value("stride").toInt()) * reply.value().value("height").toInt();
            }
            return needed >= 0 && pixels.size() >= needed;
        },
        30000);
    ::close(pipe[0]);
    if (!read || reply.isError()) {
        qWarning() << "no screenshot from KWin:" << reply.error().message();
        return false;
    }
    const QVariantMap info = reply.value();
    const int width = info.value("width").toInt(), height = info.value("height").toInt();
    const int stride = info.value("stride").toInt();
    const auto format = QImage::Format(info.value("format").toInt());
    if (width <= 0 || height <= 0)
        return false;
    // The image only borrows the buffer, so pixels must outlive it; the stride is passed because
    // rows may be padded.
    const QImage image(reinterpret_cast<const uchar *>(pixels.constData()), width, height, stride, format);
    return image.save(png);
}
