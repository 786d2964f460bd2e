// The global hot key on a real X server (Xvfb), pressed through XTEST (xte) as a
// keyboard would. A second xcb connection of the test is "another program" to the server.
#include "platform/HotKey.h"
#include "support/Keys.h"
#include "support/Wait.h"  // the target has no include path to tests/

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

// The same test as the library's: both headers are there exactly when the build found xcb.
#if __has_include(<xcb/xcb.h>) && __has_include(<xcb/xcb_keysyms.h>)
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

constexpr xcb_keysym_t kKeysymF9 = 0xffc6;
// Xvfb's keymap binds NumLock to Mod2, as nearly every X server does.
constexpr uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr uint16_t kCapsLock = XCB_MOD_MASK_LOCK;

bool Xdotool(const QStringList &args)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    if (!xdotool.waitForFinished(10000)) {
        xdotool.kill();
        xdotool.waitForFinished();
        return false;
    }
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Counts the press of a hot key.
struct Counter {
    int count = 0;
    void Watch(CGlobalHotKey &hotKey)
    {
        QObject::connect(&hotKey, &CGlobalHotKey::Triggered, [this] { ++count; });
    }
};

// F9 as the X server delivers it to this process, before any filter can take it.
class RawPresses : public QAbstractNativeEventFilter {
public:
    explicit RawPresses(xcb_keycode_t code) : m_code(code) { qApp->installNativeEventFilter(this); }
    ~RawPresses() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (type == "xcb_generic_event_t" && event->response_type == XCB_KEY_PRESS &&
            reinterpret_cast<const xcb_key_press_event_t *>(event)->detail == m_code)
            ++presses;
        return false;
    }
    int presses = 0;

private:
    xcb_keycode_t m_code;
};

// Counts F9 presses that reach a widget through the focus.
class KeyWatcher : public QObject {
public:
    int f9 = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_F9)
            ++f9;
        return false;
    }
};

class HotKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
        other = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(other), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, kKeysymF9);
        ASSERT_NE(codes, nullptr);
        f9 = codes[0];
        std::free(codes);
        xcb_key_symbols_free(symbols);
        initialLocks = Locks();

        // F10 marks the end of a test's presses: the server delivers keys in order, so
        // once F10 has triggered, every F9 pressed before it has been handled too.
        QString error;
        ASSERT_TRUE(marker.Register(Qt::Key_F10, Qt::NoModifier, &error)) << error.toStdString();
        markerCount.Watch(marker);
    }

    void TearDown() override
    {
        if (!other)
            return;
        // The lock keys are the server's, shared with later tests.
        for (const auto &[lock, name] : {std::pair{kNumLock, "Num_Lock"}, std::pair{kCapsLock, "Caps_Lock"}}) {
            const uint16_t mask = lock;
            if ((Locks() & mask) != (initialLocks & mask)) {
                EXPECT_TRUE(TypeKey(name));
                EXPECT_TRUE(WaitFor([&] { return (Locks() & mask) == (initialLocks & mask); }));
            }
        }
        xcb_disconnect(other);
    }

    // The lock modifiers now on, as the server sees them.
    uint16_t Locks() const
    {
        xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(other, xcb_query_pointer(other, root), nullptr);
        const uint16_t mask = reply ? reply->mask & (kNumLock | kCapsLock) : 0;
        std::free(reply);
        return mask;
    }

    void TurnOn(uint16_t mask, const char *name)
    {
        if (Locks() & mask)
            return;
        ASSERT_TRUE(TypeKey(name));
        ASSERT_TRUE(WaitFor([&] { return (Locks() & mask) != 0; }));
    }

    // Presses F9 `times` times, then F10, and waits until F10 has triggered.
    void PressF9(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(TypeKey("F9"));
        const int before = markerCount.count;
        ASSERT_TRUE(TypeKey("F10"));
        ASSERT_TRUE(WaitFor([&] { return markerCount.count > before; }));
        QCoreApplication::processEvents();
    }

    // Whether the second connection may grab F9 under `modifiers`; it lets go again at once.
    bool OtherClientCanGrab(uint16_t modifiers = 0)
    {
        xcb_generic_error_t *error = xcb_request_check(
            other, xcb_grab_key_checked(other, 0, root, modifiers, f9, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) {
            std::free(error);
            return false;
        }
        // Checked, so the key is free again before this process grabs it.
        std::free(xcb_request_check(other, xcb_ungrab_key_checked(other, f9, root, modifiers)));
        return true;
    }

    xcb_connection_t *other = nullptr;
    xcb_window_t root = 0;
    xcb_keycode_t f9 = 0;
    uint16_t initialLocks = 0;
    CGlobalHotKey marker;
    Counter markerCount;
};

}  // namespace

TEST_F(HotKey, F9TriggersOnceWithNoWindowShown)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    QString error;
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier, &error)) << error.toStdString();
    EXPECT_TRUE(hotKey.IsRegistered());
    // A real X server, not XWayland: the key arrives with no window shown, as below.
    EXPECT_FALSE(CGlobalHotKey::OnXWayland());
    EXPECT_TRUE(hotKey.WorksWhileHidden());

    ASSERT_TRUE(TypeKey("F9"));
    ASSERT_TRUE(WaitFor([&] { return counter.count > 0; }));
    PressF9(0);
    EXPECT_EQ(counter.count, 1);

    PressF9(2);
    EXPECT_EQ(counter.count, 3);
}

TEST_F(HotKey, F9TriggersWhileAnotherWindowOfTheProgramHasTheFocus)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));

    QLineEdit edit;
    KeyWatcher watcher;
    edit.installEventFilter(&watcher);
    edit.setGeometry(100, 100, 300, 40);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    edit.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == &edit; }));

    PressF9();
    EXPECT_EQ(counter.count, 1);
    // The grab took the key from the focused window, and only that key.
    EXPECT_EQ(watcher.f9, 0);
    ASSERT_TRUE(Xdotool({"type", "x"}));
    EXPECT_TRUE(WaitFor([&] { return edit.text() == QLatin1String("x"); }));
}

TEST_F(HotKey, F9TriggersWithNumLockOn)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));
    TurnOn(kNumLock, "Num_Lock");

    PressF9();
    EXPECT_EQ(counter.count, 1);
}

TEST_F(HotKey, F9TriggersWithCapsLockAndNumLockOn)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));
    TurnOn(kCapsLock, "Caps_Lock");

    PressF9();
    EXPECT_EQ(counter.count, 1);

    TurnOn(kNumLock, "Num_Lock");
    PressF9();
    EXPECT_EQ(counter.count, 2);
}

TEST_F(HotKey, AModifierMustBeHeld)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::ControlModifier));
    TurnOn(kNumLock, "Num_Lock");

    PressF9();
    EXPECT_EQ(counter.count, 0);

    ASSERT_TRUE(TypeKey("ctrl+F9"));
    EXPECT_TRUE(WaitFor([&] { return counter.count == 1; }));
    PressF9(0);
    EXPECT_EQ(counter.count, 1);
}

TEST_F(HotKey, AHeldKeyTriggersOnce)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));
    RawPresses raw(f9);

    ASSERT_TRUE(TypeKey("F9", QProcessEnvironment::systemEnvironment(), "keydown"));
    // The server repeats the key after its auto-repeat delay (most of a second).
    const bool repeated = WaitFor([&] { return raw.presses >= 3; }, 10000);
    ASSERT_TRUE(TypeKey("F9", QProcessEnvironment::systemEnvironment(), "keyup"));
    if (!repeated)
        GTEST_SKIP() << "this X server does not repeat held keys";
    PressF9(0);
    EXPECT_EQ(counter.count, 1);

    PressF9();
    EXPECT_EQ(counter.count, 2);
}

TEST_F(HotKey, UnregisterGivesTheKeyBack)
{
    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));
    EXPECT_FALSE(OtherClientCanGrab());
    EXPECT_FALSE(OtherClientCanGrab(kNumLock | kCapsLock));

    hotKey.Unregister();
    EXPECT_FALSE(hotKey.IsRegistered());
    PressF9();
    EXPECT_EQ(counter.count, 0);
    EXPECT_TRUE(OtherClientCanGrab());
    EXPECT_TRUE(OtherClientCanGrab(kNumLock));
    EXPECT_TRUE(OtherClientCanGrab(kCapsLock));
    EXPECT_TRUE(OtherClientCanGrab(kNumLock | kCapsLock));

    hotKey.Unregister();  // harmless twice
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));
    PressF9();
    EXPECT_EQ(counter.count, 1);
}

TEST_F(HotKey, DestroyingGivesTheKeyBack)
{
    Counter counter;
    {
        CGlobalHotKey hotKey;
        counter.Watch(hotKey);
        ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier));
        PressF9();
        ASSERT_EQ(counter.count, 1);
    }
    // A filter left behind would be called with a dead object here.
    PressF9();
    EXPECT_EQ(counter.count, 1);
    EXPECT_TRUE(OtherClientCanGrab());
    EXPECT_TRUE(OtherClientCanGrab(kNumLock | kCapsLock));
}

TEST_F(HotKey, AKeyHeldByAnotherProgramIsRefused)
{
    // The other program holds F9 only with NumLock on: the grab without it succeeds first
    // and has to be let go again.
    ASSERT_TRUE(OtherClientCanGrab());
    xcb_generic_error_t *held = xcb_request_check(
        other, xcb_grab_key_checked(other, 0, root, kNumLock, f9, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(held, nullptr);

    CGlobalHotKey hotKey;
    Counter counter;
    counter.Watch(hotKey);
    QString error;
    EXPECT_FALSE(hotKey.Register(Qt::Key_F9, Qt::NoModifier, &error));
    EXPECT_FALSE(hotKey.IsRegistered());
    EXPECT_FALSE(hotKey.WorksWhileHidden());
    EXPECT_TRUE(error.contains(QLatin1String("F9"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("another program"))) << error.toStdString();
    EXPECT_TRUE(OtherClientCanGrab());
    EXPECT_TRUE(OtherClientCanGrab(kCapsLock));

    PressF9();
    EXPECT_EQ(counter.count, 0);

    std::free(xcb_request_check(other, xcb_ungrab_key_checked(other, f9, root, kNumLock)));
    ASSERT_TRUE(hotKey.Register(Qt::Key_F9, Qt::NoModifier, &error)) << error.toStdString();
    PressF9();
    EXPECT_EQ(counter.count, 1);
}

TEST_F(HotKey, AKeyOfThisProgramIsNotRegisteredTwice)
{
    CGlobalHotKey first;
    CGlobalHotKey second;
    Counter counter;
    counter.Watch(first);
    ASSERT_TRUE(first.Register(Qt::Key_F9, Qt::NoModifier));
    QString error;
    EXPECT_FALSE(second.Register(Qt::Key_F9, Qt::NoModifier, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(second.Register(Qt::Key_F9, Qt::ShiftModifier));

    second.Unregister();
    PressF9();
    EXPECT_EQ(counter.count, 1);
}

TEST_F(HotKey, KeysWithoutAnXKeyAreRefused)
{
    CGlobalHotKey hotKey;
    QString error;
    EXPECT_FALSE(hotKey.Register(Qt::Key_VolumeUp, Qt::NoModifier, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(hotKey.Register(Qt::Key_F9, Qt::KeypadModifier, &error));
    EXPECT_FALSE(hotKey.IsRegistered());
}

#else

TEST(HotKey, ABuildWithoutXcbHasNoGlobalKeys)
{
    CGlobalHotKey hotKey;
    QString error;
    EXPECT_FALSE(hotKey.Register(Qt::Key_F9, Qt::NoModifier, &error));
    EXPECT_FALSE(hotKey.IsRegistered());
    EXPECT_FALSE(error.isEmpty());
}

#endif

// Wayland, or no display at all: no key, and a reason.
TEST(HotKeyWithoutX11, RegisterFailsWithAReason)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP() << "for platforms other than X11";
    CGlobalHotKey hotKey;
    QString error;
    EXPECT_FALSE(hotKey.Register(Qt::Key_F9, Qt::NoModifier, &error));
    EXPECT_FALSE(hotKey.IsRegistered());
    EXPECT_FALSE(hotKey.WorksWhileHidden());
    EXPECT_FALSE(error.isEmpty());
    hotKey.Unregister();
}
