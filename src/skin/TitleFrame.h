#pragma once
// The rules of the custom title frame, apart from its window: where the buttons sit, which
// one the cursor is on, how the sound flags move, and what the clock shows.
#include "core/Tables.h"

#include <QString>

#include <array>

// Codes as the frame tracks its hot button.
enum class TitleButton { None = 0, MaxRestore = 1, Minimise = 2, Close = 3, Settings = 4, Sound = 5, Hide = 6 };

inline constexpr int kCaptionHeight = 28;

// Button areas in window coordinates (frame included), right and bottom edges outside.
struct TitleButtonLayout {
    LayoutRect close, maxRestore, minimise, hide, sound, settings;
    const LayoutRect &Rect(TitleButton button) const;
};
TitleButtonLayout LayoutTitleButtons(int windowWidth);

// The button under a point, tested in the frame's order: minimise, maximise/restore,
// close, settings, hide, sound.
TitleButton TitleButtonAt(const TitleButtonLayout &layout, int x, int y);

// Places of the skin bitmap's images (260 x 120): normal at `normal`, hover at `hover`.
struct SkinImage {
    int normalX, normalY, hoverX, hoverY, width, height;
};
inline constexpr int kSkinWidth = 260, kSkinHeight = 120;
inline constexpr LayoutRect kCaptionSlice{8, 0, 11, 27};
inline constexpr SkinImage kSkinMinimise{0, 35, 0, 64, 29, 26};
inline constexpr SkinImage kSkinMaximise{28, 35, 28, 64, 28, 26};
inline constexpr SkinImage kSkinRestore{56, 35, 56, 64, 28, 26};
inline constexpr SkinImage kSkinClose{84, 35, 84, 64, 33, 26};
inline constexpr SkinImage kSkinSettings{120, 39, 120, 60, 44, 19};
inline constexpr SkinImage kSkinSoundMuted{167, 35, 167, 64, 28, 26};
inline constexpr SkinImage kSkinSoundOn{196, 35, 196, 64, 28, 26};
inline constexpr SkinImage kSkinHide{225, 35, 225, 64, 28, 26};

// The image a button shows in the given window and sound state.
const SkinImage &SkinImageFor(TitleButton button, bool maximised, bool soundOn);

// The game's sound as the frame and the game window see it. `soundOn` is the player's
// choice the sound button shows; `mutedByLauncher` remembers that the launcher, not the
// player, silenced the game, so that bringing the window back turns the sound on again.
struct SoundState {
    bool soundOn = true;
    bool mutedByLauncher = false;
};
// What the game window must tell the movie after a transition.
enum class SoundMessage { None, On, Off };
SoundMessage OnSoundButton(SoundState &state);
SoundMessage OnMinimise(SoundState &state);
SoundMessage OnRestore(SoundState &state);
SoundMessage OnHide(SoundState &state);
SoundMessage OnShow(SoundState &state);

// The clock keeps the later of what it shows and the local time of day (signed compare),
// so it never runs backwards by itself and a value the game sets ahead of time stays.
int NextClockSeconds(int shown, int localSecondsOfDay);
// "%02d:%02d:%02d" of the value read as unsigned; hours are not wrapped at 24.
QString FormatClock(int seconds);
// The caption: the title, then four spaces and the clock, except on the channel that
// shows no clock.
QString CaptionText(const QString &title, int clockSeconds, const QString &agentCode);

// Tool tip texts by button.
QString TitleButtonTip(TitleButton button, bool maximised);
