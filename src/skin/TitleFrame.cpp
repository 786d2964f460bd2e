/*
 * Makes the frame's decisions without drawing or sending anything. A window width gives the button
 * rectangles, a point tested against them names a button, and that button selects a picture and a
 * tip. The sound functions change the state passed in and return the message to send; minimise
 * pairs with restore, and hide with show.
 */
#include "skin/TitleFrame.h"

const LayoutRect &TitleButtonLayout::Rect(TitleButton button) const
{
    switch (button) {
    case TitleButton::MaxRestore:
        return maxRestore;
    case TitleButton::Minimise:
        return minimise;
    case TitleButton::Close:
        return close;
    case TitleButton::Settings:
        return settings;
    case TitleButton::Sound:
        return sound;
    case TitleButton::Hide:
    case TitleButton::None:
        break;
    }
    // None also ends up here and gets the hide button's rectangle, so callers must rule it out
    // first.
    return hide;
}

// Lays the buttons out from the right edge leftwards, each placed from its neighbour. For w =
// 1000, close spans x 966 to 999, maximise 938 to 966, minimise 910 to 938, hide 882 to 910, sound
// 854 to 882 and settings 795 to 839. Below w = 205 the settings button starts left of the window.
TitleButtonLayout LayoutTitleButtons(int w)
{
    TitleButtonLayout l{};
    l.close = {w - 34, 0, w - 1, 26};
    l.maxRestore = {l.close.left - 28, 0, l.close.left, 25};
    l.minimise = {l.maxRestore.left - 28, 0, l.maxRestore.left, 25};
    l.hide = {l.minimise.left - 28, 0, l.minimise.left, 25};
    l.sound = {l.hide.left - 28, 0, l.hide.left, 25};
    l.settings = {l.sound.left - 59, 4, l.sound.left - 15, 23};
    return l;
}

TitleButton TitleButtonAt(const TitleButtonLayout &layout, int x, int y)
{
    for (TitleButton b : {TitleButton::Minimise, TitleButton::MaxRestore, TitleButton::Close, TitleButton::Settings,
                          TitleButton::Hide, TitleButton::Sound}) {
        if (layout.Rect(b).Contains(x, y))
            return b;
    }
    return TitleButton::None;
}

const SkinImage &SkinImageFor(TitleButton button, bool maximised, bool soundOn)
{
    switch (button) {
    case TitleButton::MaxRestore:
        return maximised ? kSkinRestore : kSkinMaximise;
    case TitleButton::Minimise:
        return kSkinMinimise;
    case TitleButton::Close:
        return kSkinClose;
    case TitleButton::Settings:
        return kSkinSettings;
    case TitleButton::Sound:
        return soundOn ? kSkinSoundOn : kSkinSoundMuted;
    case TitleButton::Hide:
    case TitleButton::None:
        break;
    }
    return kSkinHide;
}

SoundMessage OnSoundButton(SoundState &s)
{
    s.soundOn = !s.soundOn;
    return s.soundOn ? SoundMessage::On : SoundMessage::Off;
}

SoundMessage OnMinimise(SoundState &s)
{
    // With the sound already off nothing is recorded, so a later restore does not turn on sound
    // that the player had muted.
    if (!s.soundOn)
        return SoundMessage::None;
    s.soundOn = false;
    s.mutedByLauncher = true;
    return SoundMessage::Off;
}

SoundMessage OnRestore(SoundState &s)
{
    if (!s.mutedByLauncher)
        return SoundMessage::None;
    s.soundOn = true;
    s.mutedByLauncher = false;
    return SoundMessage::On;
}

// Unlike OnMinimise, this leaves soundOn true: the player's choice stands while the window is
// hidden, and OnShow only has to clear the launcher's flag.
SoundMessage OnHide(SoundState &s)
{
    if (!s.soundOn)
        return SoundMessage::None;
    s.mutedByLauncher = true;
    return SoundMessage::Off;
}

SoundMessage OnShow(SoundState &s)
{
    if (!s.mutedByLauncher)
        return SoundMessage::None;
    s.mutedByLauncher = false;
    return SoundMessage::On;
}

// If 50000 is shown and the local time is 49990, 50000 stays until the local time passes it.
int NextClockSeconds(int shown, int localSecondsOfDay) { return localSecondsOfDay > shown ? localSecondsOfDay : shown; }

// 3661 gives 01:01:01 and 90000 gives 25:00:00; -1 wraps to 4294967295 and gives 1193046:28:15.
QString FormatClock(int seconds)
{
    const quint32 v = quint32(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(v / 3600, 2, 10, QLatin1Char('0'))
        .arg((v % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(v % 60, 2, 10, QLatin1Char('0'));
}

QString CaptionText(const QString &title, int clockSeconds, const QString &agentCode)
{
    if (agentCode == QLatin1String("wbaokhihdjy"))
        return title;
    return title + QStringLiteral("    ") + FormatClock(clockSeconds);
}

QString TitleButtonTip(TitleButton button, bool maximised)
{
    switch (button) {
    case TitleButton::Settings:
        return GetUiText(35);
    case TitleButton::Sound:
        return GetUiText(2);
    case TitleButton::Hide:
        return GetUiText(3);
    case TitleButton::Minimise:
        return GetUiText(4);
    case TitleButton::MaxRestore:
        return GetUiText(maximised ? 36 : 34);
    case TitleButton::Close:
        return GetUiText(6);
    case TitleButton::None:
        break;
    }
    return QString();
}
