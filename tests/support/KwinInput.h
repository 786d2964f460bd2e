#pragma once
// The test's hands and eyes on a KDE Plasma desktop (support/KdeSession.h), from a program
// running on it: keys and clicks given to KWin through its fake-input protocol, which KWin
// treats as a device of its own (global shortcuts first, then the focused window), and
// screenshots through KWin's ScreenShot2 D-Bus interface. Both are allowed to any client
// only because the session starts KWin with its permission checks off.
#include <QString>

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

class KwinFakeInput {
public:
    // On the compositor WAYLAND_DISPLAY names.
    KwinFakeInput();
    ~KwinFakeInput();
    KwinFakeInput(const KwinFakeInput &) = delete;
    KwinFakeInput &operator=(const KwinFakeInput &) = delete;

    bool IsUp() const { return m_input != nullptr; }
    // Presses and releases the key of Linux input code `key` (linux/input-event-codes.h),
    // at a typist's pace. Whether KWin took both.
    bool Key(uint32_t key);
    // Moves the pointer to `x`,`y` of the desktop and clicks the left button there.
    bool Click(double x, double y);

private:
    bool Sync();
    static void Global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void GlobalRemove(void *, wl_registry *, uint32_t) {}

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    org_kde_kwin_fake_input *m_input = nullptr;
};

// The whole desktop into `png`, through KWin. Whether it was written.
bool KwinScreenshot(const QString &png);
