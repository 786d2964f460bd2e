// What the launcher fetches for a movie where no policy allows it: how private an address's
// network is, what an answer's first bytes are, and which hosts are the game's own site.
#include "flash/DisplayLoads.h"

#include <gtest/gtest.h>

TEST(DisplayLoads, NetworksFromPublicToLoopback)
{
    using enum NetworkReach;
    const struct {
        const char *address;
        NetworkReach reach;
    } cases[] = {
        {"198.51.100.7", Public},
        {"8.8.8.8", Public},
        {"9.255.255.255", Public},
        {"11.0.0.0", Public},
        {"172.15.255.255", Public},
        {"172.32.0.0", Public},
        {"100.63.255.255", Public},
        {"100.128.0.0", Public},
        {"192.169.0.1", Public},
        {"10.0.0.1", Private},
        {"10.255.255.255", Private},
        {"172.16.0.1", Private},
        {"172.31.255.255", Private},
        {"192.168.1.1", Private},
        {"100.64.0.1", Private},
        {"100.127.255.255", Private},
        {"169.254.169.254", Private},
        {"169.254.0.1", Private},
        {"127.0.0.1", Loopback},
        {"127.255.255.254", Loopback},
        {"0.0.0.0", Loopback},
        {"0.1.2.3", Loopback},
        {"::1", Loopback},
        {"::", Loopback},
        {"::ffff:127.0.0.1", Loopback},
        {"::ffff:0.0.0.0", Loopback},
        {"::ffff:10.1.2.3", Private},
        {"::ffff:169.254.169.254", Private},
        {"::ffff:198.51.100.7", Public},
        {"::10.1.2.3", Private},
        {"::127.0.0.1", Loopback},
        {"64:ff9b::10.1.2.3", Private},
        {"64:ff9b::198.51.100.7", Public},
        {"fc00::1", Private},
        {"fd12:3456::1", Private},
        {"fe80::1", Private},
        {"febf::1", Private},
        {"fec0::1", Private},
        {"2001:db8::1", Public},
        {"2a00:1450::1", Public},
        {"fbff::1", Public},
        {"ff02::1", Public},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        const QHostAddress address(QString::fromLatin1(c.address));
        // A literal that does not parse gives a null QHostAddress; stopping here keeps a mistyped
        // row from being compared as if it were a real address.
        ASSERT_FALSE(address.isNull());
        EXPECT_EQ(ReachOf(address), c.reach);
    }
    // Address literals passed as host names must get the same answer as parsed addresses, IPv6
    // without brackets included.
    EXPECT_EQ(ReachOfHost(QStringLiteral("10.2.3.4")), Private);
    EXPECT_EQ(ReachOfHost(QStringLiteral("::1")), Loopback);
    // Resolved through the system, as a game's host name is.
    EXPECT_EQ(ReachOfHost(QStringLiteral("localhost")), Loopback);
    // A name that resolves to nothing grants nothing beyond the internet.
    EXPECT_EQ(ReachOfHost(QStringLiteral("no-such-host.invalid")), Public);
}

// A signature can be decided early in one direction only: a wrong byte settles the answer at once,
// while a correct but short beginning has to wait for more data.
TEST(DisplayLoads, PicturesAndMoviesByTheirBytes)
{
    using enum Displayable;
    const struct {
        const char *what;
        // Literals with NUL bytes need an explicit length, because QByteArray otherwise stops at
        // the first NUL. The GIF87a row has none and so holds seven bytes, which still cover the
        // six of its signature.
        QByteArray bytes;
        // Whether the answer has ended. The three bytes \x89PN are Unknown while more may come and
        // Neither once nothing will; "GIF90a" is Neither even with more to come.
        bool complete;
        Displayable kind;
    } cases[] = {
        {"PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true, Picture},
        {"JPEG", QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10), true, Picture},
        {"GIF87a", "GIF87a\x07\0\x05\0", true, Picture},
        {"GIF89a", "GIF89a", true, Picture},
        {"SWF", "FWS\x0a", true, Movie},
        {"zlib SWF", "CWS\x0a", true, Movie},
        {"LZMA SWF", "ZWS\x0d", true, Movie},
        {"a PNG's first bytes, more to come", QByteArray("\x89PN", 3), false, Unknown},
        {"nothing yet", "", false, Unknown},
        {"a PNG's first bytes, and no more", QByteArray("\x89PN", 3), true, Neither},
        {"nothing at all", "", true, Neither},
        {"a PNG signature with one byte wrong", QByteArray("\x89PNG\r\n\x1a\r", 8), false, Neither},
        {"GIF of another version", "GIF90a", false, Neither},
        {"JPEG's first two bytes only", QByteArray("\xff\xd8\x00", 3), false, Neither},
        {"HTML", "<html>", false, Neither},
        {"a lowercase SWF name", "fws\x0a", false, Neither},
        {"XML", "<?xml version", false, Neither},
        {"a picture inside text", QByteArray(" \x89PNG\r\n\x1a\n", 9), false, Neither},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SniffDisplayable(c.bytes, c.complete), c.kind);
    }
}

TEST(DisplayLoads, TheGamesOwnSite)
{
    const struct {
        const char *a;
        const char *b;
        // Two empty hosts are not the same site, though they are equal as text; a bare suffix such
        // as co.uk does match itself.
        bool same;
    } cases[] = {
        {"game.example.com", "game.example.com", true},
        {"game.example.com", "cdn.example.com", true},
        {"game.example.com", "example.com", true},
        {"GAME.Example.COM", "cdn.example.com.", true},
        {"game.example.com", "example.net", false},
        {"game.example.com", "example.com.evil.net", false},
        {"www.game.co.uk", "cdn.game.co.uk", true},
        {"www.game.co.uk", "other.co.uk", false},
        // Public suffixes open to anyone's sites: each name is a site of its own.
        {"game.github.io", "other.github.io", false},
        {"a.game.github.io", "game.github.io", true},
        {"co.uk", "co.uk", true},
        {"198.51.100.7", "198.51.100.7", true},
        {"198.51.100.7", "198.51.100.8", false},
        {"127.0.0.1", "localhost", false},
        {"::1", "0:0::1", true},
        {"localhost", "localhost", true},
        {"", "", false},
    };
    for (const auto &c : cases) {
        // The same host stands in several rows, so the trace needs both names to point to one of
        // them.
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // Pairs are tried in this order only; a case that depends on the order of the arguments
        // needs a row of its own.
        EXPECT_EQ(SameSite(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same);
    }
}
