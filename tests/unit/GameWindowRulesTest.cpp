// The title frame's and the game window's rules, without windows.
#include "game/GameWindowRules.h"
#include "game/MovieCalls.h"
#include "skin/TitleFrame.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Writes a rectangle as left,top-right,bottom, so that a failed comparison shows all four edges at
// once.
std::string Str(const LayoutRect &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Spells out a request with one string argument by hand, so the movie-call tests don't depend on
// BuildRequest. The argument is not escaped.
QString Call(const QString &name, const QString &argument)
{
    return "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments><string>" + argument +
           "</string></arguments></invoke>";
}

}  // namespace

// Positions are offsets from the right edge: close starts at width - 34 and ends at width - 1, so
// a width of 1500 gives 1466 and 1499, and 1004 gives 970 and 1003. Close is 33 x 26, the next
// four buttons are 28 x 25 and touch each other, and settings stands apart with a gap of 15 before
// sound.
TEST(TitleFrame, ButtonsAreLaidOutFromTheRightEdge)
{
    // Right and bottom edges lie outside, so x 1466 to 1498 is 1466..1499 exclusive.
    const TitleButtonLayout l = LayoutTitleButtons(1500);
    EXPECT_EQ(Str(l.close), "1466,0-1499,26");
    EXPECT_EQ(Str(l.maxRestore), "1438,0-1466,25");
    EXPECT_EQ(Str(l.minimise), "1410,0-1438,25");
    EXPECT_EQ(Str(l.hide), "1382,0-1410,25");
    EXPECT_EQ(Str(l.sound), "1354,0-1382,25");
    EXPECT_EQ(Str(l.settings), "1295,4-1339,23");
    // They follow the width.
    EXPECT_EQ(Str(LayoutTitleButtons(1004).close), "970,0-1003,26");
}

TEST(TitleFrame, HitTestingFindsEachButtonAndNothingBetween)
{
    const TitleButtonLayout l = LayoutTitleButtons(1500);
    // The rows probe both sides of the edges. Column 1466 is shared as an edge but belongs to
    // close alone; row 25 still hits close, whose bottom is 26, but misses maximise, whose bottom
    // is 25. Column 1353 falls in the gap between settings and sound.
    const struct {
        int x, y;
        TitleButton button;
    } cases[] = {
        {1466, 0, TitleButton::Close},       {1498, 25, TitleButton::Close},     {1499, 10, TitleButton::None},
        {1465, 24, TitleButton::MaxRestore}, {1465, 25, TitleButton::None},      {1437, 5, TitleButton::Minimise},
        {1410, 5, TitleButton::Minimise},    {1409, 5, TitleButton::Hide},       {1354, 0, TitleButton::Sound},
        {1353, 10, TitleButton::None},       {1338, 22, TitleButton::Settings},  {1295, 4, TitleButton::Settings},
        {1295, 3, TitleButton::None},        {1339, 10, TitleButton::None},      {1300, 23, TitleButton::None},
        {30, 10, TitleButton::None},         {1470, 30, TitleButton::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TitleButtonAt(l, c.x, c.y), c.button) << c.x << "," << c.y;
}

TEST(TitleFrame, ButtonImagesFollowWindowAndSoundState)
{
    // The addresses are compared, so SkinImageFor has to return a reference to the shared constant
    // and not a copy. The first flag is the maximised state and the second is sound on; each pair
    // of lines changes just one of them.
    EXPECT_EQ(&SkinImageFor(TitleButton::MaxRestore, false, true), &kSkinMaximise);
    EXPECT_EQ(&SkinImageFor(TitleButton::MaxRestore, true, true), &kSkinRestore);
    EXPECT_EQ(&SkinImageFor(TitleButton::Sound, false, true), &kSkinSoundOn);
    EXPECT_EQ(&SkinImageFor(TitleButton::Sound, false, false), &kSkinSoundMuted);
    // Every image lies inside the 260 x 120 skin.
    for (const SkinImage *i : {&kSkinMinimise, &kSkinMaximise, &kSkinRestore, &kSkinClose, &kSkinSettings,
                               &kSkinSoundMuted, &kSkinSoundOn, &kSkinHide}) {
        // The normal and hover pictures share one size, so checking the larger of the two offsets
        // covers both.
        EXPECT_LE(std::max(i->normalX, i->hoverX) + i->width, kSkinWidth);
        EXPECT_LE(std::max(i->normalY, i->hoverY) + i->height, kSkinHeight);
    }
}

// Two flags separate the player's choice from a mute made by the launcher. Minimising with sound
// on goes from {true, false} to {false, true}, and restoring goes back and sends On; if the player
// had already muted, both steps send nothing. Hiding differs: soundOn stays true and only
// mutedByLauncher changes, so the two pairs of handlers can't be mixed.
TEST(TitleFrame, SoundFlagsMoveByEveryTransition)
{
    using F = SoundMessage (*)(SoundState &);
    const struct {
        const char *what;
        SoundState before;
        F event;
        SoundState after;
        SoundMessage sent;
    } cases[] = {
        {"button, sound on", {true, false}, OnSoundButton, {false, false}, SoundMessage::Off},
        {"button, sound off", {false, false}, OnSoundButton, {true, false}, SoundMessage::On},
        {"button leaves the launcher's mute", {false, true}, OnSoundButton, {true, true}, SoundMessage::On},
        {"minimise, sound on", {true, false}, OnMinimise, {false, true}, SoundMessage::Off},
        {"minimise, sound off", {false, false}, OnMinimise, {false, false}, SoundMessage::None},
        {"restore, muted by launcher", {false, true}, OnRestore, {true, false}, SoundMessage::On},
        {"restore, muted by player", {false, false}, OnRestore, {false, false}, SoundMessage::None},
        {"hide, sound on", {true, false}, OnHide, {true, true}, SoundMessage::Off},
        {"hide, sound off", {false, false}, OnHide, {false, false}, SoundMessage::None},
        {"show, muted by launcher", {true, true}, OnShow, {true, false}, SoundMessage::On},
        {"show, not muted by launcher", {true, false}, OnShow, {true, false}, SoundMessage::None},
    };
    for (const auto &c : cases) {
        // The handlers change the state through a reference, so each row works on a copy. They
        // return the message to send, which lets the table check it without a movie.
        SoundState s = c.before;
        EXPECT_EQ(c.event(s), c.sent) << c.what;
        EXPECT_EQ(s.soundOn, c.after.soundOn) << c.what;
        EXPECT_EQ(s.mutedByLauncher, c.after.mutedByLauncher) << c.what;
    }
}

TEST(TitleFrame, ClockNeverRunsBackwardsAndShowsHoursUnwrapped)
{
    // The first argument is the time shown and the second the new reading; the larger one wins.
    EXPECT_EQ(NextClockSeconds(100, 101), 101);
    EXPECT_EQ(NextClockSeconds(43200, 36000), 43200);  // set ahead by the game: stays
    EXPECT_EQ(NextClockSeconds(86399, 5), 86399);      // after midnight: the day's last value
    EXPECT_EQ(NextClockSeconds(-5, 0), 0);             // signed compare
    const std::pair<int, const char *> formats[] = {
        {0, "00:00:00"}, {3661, "01:01:01"}, {86399, "23:59:59"}, {90000, "25:00:00"}, {-1, "1193046:28:15"},
    };
    // The value is split up as an unsigned number: -1 becomes 4294967295, which is 1193046 hours
    // with 1695 seconds left, or 28:15. Hours are not reduced modulo 24, so 90000 shows 25.
    for (const auto &[v, text] : formats)
        EXPECT_EQ(FormatClock(v), QString(text)) << v;
    // The third argument decides whether the clock is added after four spaces; with the second
    // value below, the title stands alone.
    EXPECT_EQ(CaptionText("Lv.50", 90000, "demo"), "Lv.50    25:00:00");
    EXPECT_EQ(CaptionText("Lv.50", 90000, "wbaokhihdjy"), "Lv.50");
}

TEST(GameWindow, MaximisedSizeIsLimitedAndCentredOnLargeScreens)
{
    // The first argument is the full screen and the second its available area. A held dimension is
    // centred on the full screen: (1920 - 1500) / 2 = 210 and (1080 - 900) / 2 = 90, where the
    // available height of 1040 would have given 70. A dimension that is not held takes its place
    // and size from the available area.
    EXPECT_EQ(MaximisedGameGeometry({1920, 1080}, QRect(0, 0, 1920, 1040)), QRect(210, 90, 1500, 900));
    EXPECT_EQ(MaximisedGameGeometry({1366, 768}, QRect(0, 24, 1366, 744)), QRect(0, 24, 1366, 744));
    // Only the larger dimension is held.
    EXPECT_EQ(MaximisedGameGeometry({1600, 800}, QRect(0, 0, 1600, 770)), QRect(50, 0, 1500, 770));
    EXPECT_EQ(MaximumGameTrackSize({1920, 1080}), QSize(1500, 900));
    // Where no dimension is held the result is 0 x 0 and not the screen's size, so a caller has to
    // tell this value from a real limit.
    EXPECT_EQ(MaximumGameTrackSize({1366, 768}), QSize(0, 0));
    EXPECT_EQ(kGameMinimumSize, QSize(1004, 630));
}

// Either a tray or a working key is enough to bring a hidden window back. With neither, hiding
// would leave the player no way to reach it, so it is minimised.
TEST(GameWindow, TheBossKeyHidesOnlyWhereTheDesktopOffersAWayBack)
{
    struct Row {
        bool tray, key;
        BossKeyPath path;
    };
    for (const Row &r : {Row{true, true, BossKeyPath::Hide}, Row{true, false, BossKeyPath::Hide},
                         Row{false, true, BossKeyPath::Hide}, Row{false, false, BossKeyPath::Minimise}})
        EXPECT_EQ(ChooseBossKeyPath(r.tray, r.key), r.path) << "tray " << r.tray << ", key " << r.key;
}

// The scheme must be http or https and a host must follow. Characters that strict URL parsing may
// reject, such as a bar, a bare percent sign or braces, must still pass. An app command is refused
// even with a web address inside, so the address has to be cut out first, as ParseAppCommand does.
TEST(GameWindow, OnlyWebAddressesArePlayed)
{
    for (const char *yes : {"http://game.example/g.swf", "https://127.0.0.1:8080/game/DemoGame.swf?user=a",
                            "http://game.example/Main.swf?sign=ab|1699999999", "http://game.example/g.swf?rate=50%",
                            "http://game.example/{x}/g.swf?a=^`\\"})
        EXPECT_TRUE(IsLoadableGameAddress(yes)) << yes;
    for (const char *no : {"", "file:///etc/passwd", "/tmp/game.swf", "javascript:alert(1)", "ftp://x/g.swf",
                           "http://", "game.swf", "app://loadgame/http://x"})
        EXPECT_FALSE(IsLoadableGameAddress(no)) << no;
}

// WindowReturn and IsDesktop are looked for before SetTitleText, so a title that contains either
// word is taken for that request and its text is dropped. Moving SetTitleText forward would change
// the second and third rows.
TEST(MovieCalls, RequestsAreMatchedBySubstringInTheirOrder)
{
    const struct {
        QString request;
        MovieRequestKind kind;
        QString argument;
    } cases[] = {
        {Call("SetTitleText", "Lv.50"), MovieRequestKind::SetTitleText, "Lv.50"},
        {Call("SetTitleText", "go WindowReturn"), MovieRequestKind::WindowReturn, ""},
        {Call("SetTitleText", "IsDesktop?"), MovieRequestKind::IsDesktop, ""},
        {Call("SetVerText", "1.0"), MovieRequestKind::SetVerText, "1.0"},
        {"<invoke name=\"SetVerText\" returntype=\"xml\"><arguments></arguments></invoke>",
         MovieRequestKind::SetVerText, ""},
        {"<invoke name=\"ExitGameToLogin\"/>", MovieRequestKind::ExitGameToLogin, ""},
        {"<invoke name=\"SetSoundBtnOff\"/>", MovieRequestKind::SetSoundBtnOff, ""},
        {"<invoke name=\"SetSoundBtnOn\"/>", MovieRequestKind::SetSoundBtnOn, ""},
        // Case-sensitive, and a name may sit anywhere.
        {"<invoke name=\"isdesktop\"/>", MovieRequestKind::None, ""},
        {"xxIsDesktopxx", MovieRequestKind::IsDesktop, ""},
        {"", MovieRequestKind::None, ""},
    };
    for (const auto &c : cases) {
        const MovieRequest r = ParseMovieRequest(c.request);
        EXPECT_EQ(r.kind, c.kind) << c.request.toStdString();
        EXPECT_EQ(r.argument, c.argument) << c.request.toStdString();
    }
    // This kind also fills number, read from the argument: the leading space is skipped and
    // reading stops at the x.
    const MovieRequest timer = ParseMovieRequest(Call("SyncDesktopTimer", " 3600x"));
    EXPECT_EQ(timer.kind, MovieRequestKind::SyncDesktopTimer);
    EXPECT_EQ(timer.number, 3600);
    // Unlike the requests above, this command must be equal as a whole, so even a trailing space
    // makes it fail.
    EXPECT_TRUE(IsAddUserDataCommand("AddUserData"));
    EXPECT_FALSE(IsAddUserDataCommand("adduserdata"));
    EXPECT_FALSE(IsAddUserDataCommand("AddUserData "));
}

// Leading white space and one sign are accepted, then digits up to the first other character, so
// "0x10" stops after its zero. Values out of range are held at INT_MAX or INT_MIN. Text without a
// number gives 0, which a caller can't tell from a real zero.
TEST(MovieCalls, NumbersAreReadLikeAtoi)
{
    const std::pair<const char *, int> cases[] = {
        {"3600", 3600},   {" 3600x", 3600},        {"abc", 0},           {"", 0},
        {"-12", -12},     {"+7", 7},               {"\t\n 42", 42},      {"- 5", 0},
        {"0x10", 0},      {"2147483647", INT_MAX}, {"99999999999", INT_MAX}, {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN}, {"12 34", 12},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(ParseLeadingInt(text), value) << text;
}
