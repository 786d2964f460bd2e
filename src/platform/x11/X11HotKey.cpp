#include "platform/HotKey.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLoggingCategory>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

Q_LOGGING_CATEGORY(lcHotKey, "torvane.hotkey", QtWarningMsg)

namespace {

// Keysyms as in X11/keysymdef.h, which xcb does not bring along.
constexpr xcb_keysym_t kKeysymF1 = 0xffbe;  // F2 to F35 follow it
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;
constexpr xcb_keysym_t kKeysymAltL = 0xffe9;
constexpr xcb_keysym_t kKeysymAltR = 0xffea;
constexpr xcb_keysym_t kKeysymSuperL = 0xffeb;
constexpr xcb_keysym_t kKeysymSuperR = 0xffec;

// The eight modifier bits of an event's state; the rest are buttons and the XKB group.
constexpr uint16_t kModifierBits = 0xff;

// Held down, the key repeats far faster than this; a press later than this after the
// previous one, with no release seen between, is a new press whose release went to
// another client's keyboard grab.
constexpr xcb_timestamp_t kRepeatGapMs = 1000;
// Without detectable auto-repeat the server repeats a release and a press, stamping each
// itself: mostly the same millisecond, sometimes the next. No hand is that fast.
constexpr xcb_timestamp_t kRepeatPairMs = 1;

xcb_keysym_t KeysymFor(int key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return kKeysymF1 + xcb_keysym_t(key - Qt::Key_F1);
    // A letter key's keysym is its lower-case Latin-1 code, a digit's its own.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'a' + xcb_keysym_t(key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return xcb_keysym_t(key);
    switch (key) {
    case Qt::Key_Space: return 0x0020;
    case Qt::Key_Pause: return 0xff13;
    case Qt::Key_ScrollLock: return 0xff14;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    default: return XCB_NO_SYMBOL;
    }
}

// The keycodes that produce `keysym`, in any column of the keyboard map.
std::vector<xcb_keycode_t> KeycodesFor(xcb_key_symbols_t *symbols, xcb_keysym_t keysym)
{
    std::vector<xcb_keycode_t> codes;
    if (xcb_keycode_t *list = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (const xcb_keycode_t *code = list; *code != XCB_NO_SYMBOL; ++code)
            codes.push_back(*code);
        std::free(list);
    }
    return codes;
}

// The modifier bit the first of `keysyms` found in the modifier map is bound to;
// `fallback` when none is. NumLock is Mod2 and Alt Mod1 on nearly every X server, but
// the map is the server's to choose.
uint16_t ModifierOf(xcb_key_symbols_t *symbols, const xcb_get_modifier_mapping_reply_t *map,
                    std::initializer_list<xcb_keysym_t> keysyms, uint16_t fallback)
{
    if (!map)
        return fallback;
    const xcb_keycode_t *bound = xcb_get_modifier_mapping_keycodes(map);
    const int perModifier = map->keycodes_per_modifier;
    for (xcb_keysym_t keysym : keysyms) {
        const std::vector<xcb_keycode_t> codes = KeycodesFor(symbols, keysym);
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = bound[modifier * perModifier + i];
                if (code != 0 && std::find(codes.begin(), codes.end(), code) != codes.end())
                    return uint16_t(1u << modifier);
            }
        }
    }
    return fallback;
}

// Newer XWayland servers name themselves with an extension; every one so far names its
// outputs XWAYLAND0, XWAYLAND1...
bool IsXWayland(xcb_connection_t *connection)
{
    const auto hasExtension = [connection](const char *name) {
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    };
    if (hasExtension("XWAYLAND"))
        return true;
    if (!hasExtension("RANDR"))
        return false;
    bool named = false;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem && !named; xcb_screen_next(&it)) {
        xcb_randr_get_screen_resources_current_reply_t *resources = xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, it.data->root), nullptr);
        if (!resources)
            continue;
        const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources);
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources);
        for (int i = 0; i < count && !named; ++i) {
            xcb_randr_get_output_info_reply_t *info = xcb_randr_get_output_info_reply(
                connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp), nullptr);
            if (info) {
                const QByteArray name(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info)),
                                      xcb_randr_get_output_info_name_length(info));
                named = name.startsWith("XWAYLAND");
            }
            std::free(info);
        }
        std::free(resources);
    }
    return named;
}

QString KeyName(int key, Qt::KeyboardModifiers modifiers)
{
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(QKeySequence::NativeText);
}

}  // namespace

struct CGlobalHotKey::Impl : QAbstractNativeEventFilter {
    explicit Impl(CGlobalHotKey *owner) : q(owner) {}

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // Every combination of the registered modifiers with NumLock and CapsLock.
    std::vector<uint16_t> GrabbedModifiers() const
    {
        std::vector<uint16_t> all;
        for (uint16_t locks = ignored;; locks = (locks - 1) & ignored) {
            all.push_back(modifiers | locks);
            if (locks == 0)
                return all;
        }
    }

    void Ungrab() const
    {
        for (xcb_window_t root : roots)
            for (xcb_keycode_t code : keycodes)
                for (uint16_t mods : GrabbedModifiers())
                    xcb_ungrab_key(connection, code, root, mods);
        // A round trip: the server serves its clients in no set order, and another program
        // must find the key free once this returns.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    CGlobalHotKey *q;
    xcb_connection_t *connection = nullptr;  // Qt's; set while registered
    std::vector<xcb_window_t> roots;
    std::vector<xcb_keycode_t> keycodes;
    uint16_t modifiers = 0;
    uint16_t ignored = 0;  // NumLock and CapsLock
    bool xwayland = false;
    int key = 0;
    Qt::KeyboardModifiers qtModifiers;

    bool down = false;
    xcb_timestamp_t lastPress = 0;
    bool released = false;
    xcb_timestamp_t lastRelease = 0;

    // Registrations of this process. The X server lets a client grab its own key again,
    // so a second object would share the grab, and lose it when the first one lets go.
    static inline std::vector<const Impl *> registered;
};

bool CGlobalHotKey::Impl::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!connection || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Events sent by other clients (the high bit) carry no grab; anyone may send them.
    const uint8_t type = event->response_type;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    // A release has the layout of a press.
    const auto *keyEvent = reinterpret_cast<const xcb_key_press_event_t *>(event);
    if (std::find(roots.begin(), roots.end(), keyEvent->event) == roots.end() ||
        std::find(keycodes.begin(), keycodes.end(), keyEvent->detail) == keycodes.end())
        return false;

    // The release ends the grab that the press started, whatever the modifiers are by then.
    // Another object's press of the same key under other modifiers is left to that object.
    if (type == XCB_KEY_RELEASE) {
        if (!down)
            return false;
        down = false;
        released = true;
        lastRelease = keyEvent->time;
        return true;
    }
    if ((keyEvent->state & kModifierBits & ~ignored) != modifiers)
        return false;

    // A held key repeats: as presses alone when the connection asked for detectable
    // auto-repeat, otherwise as release and press pairs. Either way only the first press
    // counts.
    const bool repeat = (down && keyEvent->time - lastPress < kRepeatGapMs) ||
                        (released && keyEvent->time - lastRelease <= kRepeatPairMs);
    down = true;
    released = false;
    lastPress = keyEvent->time;
    if (!repeat) {
        // Queued: a slot may open a dialog, whose loop must not run inside Qt's event reader.
        QMetaObject::invokeMethod(q, &CGlobalHotKey::Triggered, Qt::QueuedConnection);
    }
    return true;
}

CGlobalHotKey::CGlobalHotKey(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

CGlobalHotKey::~CGlobalHotKey()
{
    Unregister();
}

bool CGlobalHotKey::Register(int key, Qt::KeyboardModifiers modifiers, QString *error)
{
    Unregister();
    const QString name = KeyName(key, modifiers);
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };

    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !connection)
        return fail(QStringLiteral("no X11 display: %1 cannot be a global key").arg(name));
    const xcb_keysym_t keysym = KeysymFor(key);
    if (keysym == XCB_NO_SYMBOL)
        return fail(QStringLiteral("%1 cannot be a global key").arg(name));
    if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return fail(QStringLiteral("%1 cannot be a global key: only Shift, Ctrl, Alt and Meta go with one")
                        .arg(name));
    for (const Impl *other : Impl::registered) {
        if (other->key == key && other->qtModifiers == modifiers)
            return fail(QStringLiteral("%1 is already a global key of this program").arg(name));
    }

    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return fail(QStringLiteral("the X server's keyboard map is unavailable"));
    std::vector<xcb_keycode_t> keycodes = KeycodesFor(symbols, keysym);
    xcb_get_modifier_mapping_reply_t *map =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    const uint16_t numLock = ModifierOf(symbols, map, {kKeysymNumLock}, XCB_MOD_MASK_2);
    const uint16_t alt = ModifierOf(symbols, map, {kKeysymAltL, kKeysymAltR}, XCB_MOD_MASK_1);
    const uint16_t super = ModifierOf(symbols, map, {kKeysymSuperL, kKeysymSuperR}, XCB_MOD_MASK_4);
    std::free(map);
    xcb_key_symbols_free(symbols);
    if (keycodes.empty())
        return fail(QStringLiteral("the keyboard has no key %1").arg(name));

    d->connection = connection;
    d->xwayland = IsXWayland(connection);
    d->keycodes = std::move(keycodes);
    d->key = key;
    d->qtModifiers = modifiers;
    d->modifiers = 0;
    if (modifiers & Qt::ShiftModifier)
        d->modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        d->modifiers |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        d->modifiers |= alt;
    // Qt calls the Super (Windows) key Meta on X11.
    if (modifiers & Qt::MetaModifier)
        d->modifiers |= super;
    d->ignored = uint16_t((numLock | XCB_MOD_MASK_LOCK) & ~d->modifiers);
    d->roots.clear();
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
        d->roots.push_back(it.data->root);

    // Watching before grabbing: a press may come the moment the grab holds.
    qGuiApp->installNativeEventFilter(d.get());
    Impl::registered.push_back(d.get());

    // Not owner_events: the press goes to the root window even when one of this program's
    // windows has the focus, so the filter finds it in one place.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : d->roots)
        for (xcb_keycode_t code : d->keycodes)
            for (uint16_t mods : d->GrabbedModifiers())
                cookies.push_back(xcb_grab_key_checked(connection, 0, root, mods, code, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
    uint8_t refused = 0;
    for (xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t *e = xcb_request_check(connection, cookie)) {
            if (!refused)
                refused = e->error_code;
            std::free(e);
        }
    }
    if (refused) {
        Unregister();
        const QString reason = refused == XCB_ACCESS
            ? QStringLiteral("%1 is already taken by another program").arg(name)
            : QStringLiteral("the X server refused to give %1 (error %2)").arg(name).arg(refused);
        qCWarning(lcHotKey) << "no global key:" << reason;
        return fail(reason);
    }
    qCDebug(lcHotKey) << "global key" << name << "on keycodes" << d->keycodes << "modifiers" << d->modifiers
                      << (d->xwayland ? "(XWayland: only while a window of ours has the focus)" : "");
    return true;
}

void CGlobalHotKey::Unregister()
{
    if (!d->connection)
        return;
    // Without the application the connection is gone, and the grabs went with it.
    if (qGuiApp) {
        d->Ungrab();
        qGuiApp->removeNativeEventFilter(d.get());
    }
    std::erase(Impl::registered, d.get());
    d->connection = nullptr;
    d->keycodes.clear();
    d->roots.clear();
    d->key = 0;
    d->qtModifiers = {};
    d->down = false;
    d->released = false;
}

bool CGlobalHotKey::IsRegistered() const
{
    return d->connection != nullptr;
}

bool CGlobalHotKey::WorksWhileHidden() const
{
    return d->connection != nullptr && !d->xwayland;
}

bool CGlobalHotKey::OnXWayland()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !connection)
        return false;
    static const bool xwayland = IsXWayland(connection);
    return xwayland;
}
