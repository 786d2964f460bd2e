/*
 * Checks how the login page's addresses are sorted: app commands, script addresses, and web
 * addresses that may be opened. Command parsing goes by fixed character positions and case, and
 * for a load command it also yields the game's address. The web address check goes by scheme and
 * host instead. The last test maps points on the link bar to the areas they hit.
 */
#include "core/LaunchConfig.h"
#include "login/LoginCommands.h"
#include "skin/LinkAreas.h"

#include <gtest/gtest.h>

namespace {
// One address and what parsing must make of it; gameAddress is empty unless a load command carries
// one.
struct Case {
    const char *url;
    AppCommandKind kind;
    const char *gameAddress;
};
}  // namespace

// The prefix fills positions 0 to 3, the command name starts at 6 and the game's address at 15. In
// "app:loadgame/x" position 6 falls inside the name, so it is not recognised. Text after reloadme
// is ignored.
TEST(AppCommand, PositionalCaseSensitiveRules)
{
    using K = AppCommandKind;
    const Case cases[] = {
        {"app://loadgame/http://host/game.swf?x=1&y=2", K::LoadGame, "http://host/game.swf?x=1&y=2"},
        // Positions 4, 5 and 14 are not examined.
        {"app:XYloadgameZhttp://h/g.swf", K::LoadGame, "http://h/g.swf"},
        {"app:loadgame/x", K::Other, ""},
        {"app://loadgame", K::LoadGame, ""},
        {"app://loadgame/", K::LoadGame, ""},
        {"app://loadgame/a", K::LoadGame, "a"},
        {"app://loadGame/http://h/g.swf", K::Other, ""},
        {"APP://loadgame/http://h/g.swf", K::NotACommand, ""},
        {" app://loadgame/http://h/g.swf", K::NotACommand, ""},
        {"app://finished", K::Finished, ""},
        {"app://reloadme", K::ReloadMe, ""},
        {"app://reloadmeplease", K::ReloadMe, ""},
        {"app://reload", K::Other, ""},
        {"app:", K::Other, ""},
        {"app", K::NotACommand, ""},
        {"http://app://loadgame/x", K::NotACommand, ""},
        {"about:blank", K::NotACommand, ""},
    };
    for (const Case &c : cases) {
        const AppCommand command = ParseAppCommand(QString::fromUtf8(c.url));
        EXPECT_EQ(command.kind, c.kind) << c.url;
        EXPECT_EQ(command.gameAddress, QString::fromUtf8(c.gameAddress)) << c.url;
    }
}

TEST(AppCommand, JavascriptAddresses)
{
    // Only the leading word counts, in lower case; no colon is needed.
    EXPECT_TRUE(IsJavascriptAddress("javascript:void(0)"));
    EXPECT_TRUE(IsJavascriptAddress("javascriptx"));
    EXPECT_FALSE(IsJavascriptAddress("JavaScript:void(0)"));
    EXPECT_FALSE(IsJavascriptAddress("javascrip"));
}

TEST(LinkAddresses, OnlyWebAddressesOpen)
{
    // Characters the engine leaves unencoded in paths and queries are web addresses too.
    for (const char *ok : {"http://example.net/", "https://example.net/a?b=c", "HTTP://example.net",
                           "http://example.net/Main.swf?sign=ab|1699999999", "http://example.net/?rate=50%",
                           "http://example.net/a^b/c\\d?e=`{f}`", "https://example.net/%zz"})
        EXPECT_TRUE(IsOpenableWebAddress(ok)) << ok;
    for (const char *bad : {"", "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "app://loadgame/x",
                            "ftp://example.net", "http://", "smb://host/share", "mailto:a@b",
                            "http://exa mple.net/", "http://[::1/"})
        EXPECT_FALSE(IsOpenableWebAddress(bad)) << bad;
}

// Areas are numbered from 0 and may overlap, so the result is a list in ascending order, empty
// when nothing is hit. Area 0 still covers 569,161 but neither column 570 nor row 162.
TEST(LinkBar, AreasExcludeTheirRightAndBottomEdges)
{
    using L = QList<int>;
    EXPECT_EQ(LinkAreasAt({502, 137}), L{0});
    EXPECT_EQ(LinkAreasAt({569, 161}), L{0});
    EXPECT_EQ(LinkAreasAt({570, 150}), L{});
    EXPECT_EQ(LinkAreasAt({520, 162}), L{});
    EXPECT_EQ(LinkAreasAt({941, 121}), L{5});
    EXPECT_EQ(LinkAreasAt({938, 130}), L{});  // between minimise and close
    EXPECT_EQ(LinkAreasAt({930, 125}), L{4});
    EXPECT_EQ(LinkAreasAt({937, 139}), (L{3, 4}));  // customer service and minimise overlap
    EXPECT_EQ(LinkAreasAt({900, 300}), L{});
}
