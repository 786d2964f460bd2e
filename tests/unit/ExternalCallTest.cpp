// The external-call format: requests the launcher builds and the string it reads back.
#include "flash/ExternalCall.h"
#include "flash/FlashVersion.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// One row of the extraction table. The text in what is printed when the row fails, so it has to
// tell the rows apart, and value is the exact text expected back.
struct ExtractCase {
    const char *what;
    QString document;
    ExtractMode mode;
    QString value;
};

}  // namespace

// The value is cut out by position, so nested tags and entities come back as they stand. Without
// an open tag the cut still begins at unit 7: in the "tail" row the close tag starts at 11, so 11
// - 7 = 4 units are returned, while in the "ab" row it starts at 2 and nothing is left. A missing
// close tag also gives an empty string, so a caller can't tell that from an empty value.
TEST(ExternalCall, ExtractStringValueFollowsThePositionalRule)
{
    const QString lf(u'\n');
    // In these literals a doubled backslash before n is two characters, a backslash and an n,
    // while a single one is a real line feed. The last row counts in UTF-16 units: its clef is a
    // surrogate pair, so 6 units lie between the tags and 5 come out.
    const std::vector<ExtractCase> cases = {
        {"a string", "<string>abc</string>", ExtractMode::Plain, "abc"},
        {"an empty string", "<string></string>", ExtractMode::Plain, ""},
        {"an empty value", "<undefined/>", ExtractMode::Plain, ""},
        {"no <string>: the last length-7 units before </string>", "1234567tail</string>", ExtractMode::Plain, "tail"},
        {"no <string>: the cut falls inside the close tag", "ab</string>", ExtractMode::Plain, ""},
        {"no </string>", "<string>abc", ExtractMode::Plain, ""},
        {"shorter than the cut", "abc", ExtractMode::Plain, ""},
        {"empty", "", ExtractMode::Plain, ""},
        {"only the first string counts", "<string>x</string><string>y</string>", ExtractMode::Plain, "x"},
        {"entities stay", "<string>a&amp;b&lt;</string>", ExtractMode::Plain, "a&amp;b&lt;"},
        {"nested in a request",
         "<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>Lv.50</string></arguments></invoke>",
         ExtractMode::Plain, "Lv.50"},
        {"nested elements are text", "<string><b>x</b></string>", ExtractMode::Plain, "<b>x</b>"},
        {"backslash-n kept in plain reads", "<string>a\\nb</string>", ExtractMode::Plain, "a\\nb"},
        {"backslash-n becomes a line feed", "<string>a\\nb</string>", ExtractMode::BackslashNToLineFeed, "a" + lf + "b"},
        {"a real line feed stays", "<string>a\nb</string>", ExtractMode::BackslashNToLineFeed, "a" + lf + "b"},
        {"every backslash-n", "<string>\\n\\n</string>", ExtractMode::BackslashNToLineFeed, lf + lf},
        {"UTF-16 units", QString::fromUtf8("<string>梵朵\\n𝄞</string>"), ExtractMode::BackslashNToLineFeed,
         QString::fromUtf8("梵朵\n𝄞")},
    };
    for (const ExtractCase &c : cases)
        EXPECT_EQ(ExtractStringValue(c.document, c.mode), c.value) << c.what;
}

// Requests are compared as plain text because an argument goes in unescaped, which can leave the
// result ill-formed as XML. Without an argument the arguments element stays empty and gets no
// empty string element.
TEST(ExternalCall, RequestsAreBuiltFromThePiecesWithTextUnescaped)
{
    // Each pair holds the built request and the expected text. The constant for SetIsDesktop is
    // checked against the builder, so the two can't drift apart, and the progress number travels
    // as a string, not as a number element.
    const std::vector<std::pair<QString, QString>> cases = {
        {BuildRequest("PopSetPanel"), "<invoke name=\"PopSetPanel\" returntype=\"xml\"><arguments></arguments></invoke>"},
        {BuildRequest("SetTitleText", "a<b & \"c\""),
         "<invoke name=\"SetTitleText\" returntype=\"xml\"><arguments><string>a<b & \"c\"</string></arguments>"
         "</invoke>"},
        {kSetIsDesktopRequest, BuildRequest("SetIsDesktop")},
        {BuildGetUserDataRequest("Stage3D|x<y>&|NoteBook|no"),
         "<invoke name=\"GetUserData\" returntype=\"xml\"><arguments><string>Stage3D|x<y>&|NoteBook|no</string>"
         "</arguments></invoke>"},
        {BuildProgressRequest(50),
         "<invoke name=\"flashGotoAndPlay\" returntype=\"xml\"><arguments><string>50</string></arguments></invoke>"},
    };
    for (const auto &[built, expected] : cases)
        EXPECT_EQ(built, expected);
}

// The search covers the whole request, so text inside an argument matches just as a call name
// does. Code that tests several names in turn therefore depends on its order.
TEST(ExternalCall, RequestsMatchByCaseSensitiveSubstring)
{
    const QString request = BuildRequest("SetTitleText", "WindowReturn");
    EXPECT_TRUE(RequestMatches(request, "SetTitleText"));
    EXPECT_TRUE(RequestMatches(request, "WindowReturn"));
    EXPECT_TRUE(RequestMatches(request, "Title"));
    EXPECT_FALSE(RequestMatches(request, "settitletext"));
    EXPECT_FALSE(RequestMatches(request, "IsDesktop"));
}

// Each argument becomes a small array led by a type tag, which keeps null ("l") apart from
// undefined ("u") and lets NaN travel as text, since JSON has neither undefined nor NaN. Arrays
// list their values without the ids; objects keep key and value pairs. A depth of 256 is accepted
// and 257 is refused.
TEST(ExternalCall, IncomingRequestsAreReadForTheMovieWithTypesTagged)
{
    // `depth` arrays one inside the other around a null, and what the movie gets for them.
    auto nested = [](int depth) {
        return "<invoke name=\"f\" returntype=\"xml\"><arguments>" +
               QString("<array><property id=\"0\">").repeated(depth) + "<null/>" +
               QString("</property></array>").repeated(depth) + "</arguments></invoke>";
    };
    auto nestedJson = [](int depth) {
        // Depth 1 gives [["a",[["l"]]]]: the outer list of arguments, one array, and the tagged
        // null in it.
        return "[" + QString(R"(["a",[)").repeated(depth) + R"(["l"])" + QString("]]").repeated(depth) + "]";
    };
    const std::vector<std::pair<QString, QString>> cases = {
        {BuildRequest("f"), "[]"},
        {BuildRequest("f", "a<b & c"), R"([["s","a<b & c"]])"},
        {BuildRequest("f", "&lt;&amp;&#65;&#x42;&bogus;"), R"([["s","<&AB&bogus;"]])"},
        {"<invoke name=\"f\" returntype=\"xml\"><arguments><number>-2.5</number><true/><false/><null/><undefined/>"
         "<string/></arguments></invoke>",
         R"([["n",-2.5],["t"],["f"],["l"],["u"],["s",""]])"},
        {"<invoke name=\"f\" returntype=\"xml\"><arguments><array><property id=\"0\"><string>x</string></property>"
         "</array><object><property id=\"k\"><number>NaN</number></property></object></arguments></invoke>",
         R"([["a",[["s","x"]]],["o",[["k",["n","NaN"]]]]])"},
        {nested(256), nestedJson(256)},
    };
    for (const auto &[document, arguments] : cases) {
        // The result is empty for a refused document, so the assertion must come before the
        // request is dereferenced.
        const std::optional<InvokeRequest> request = ParseInvokeRequest(document);
        ASSERT_TRUE(request) << document.toStdString();
        EXPECT_EQ(request->name, "f");
        EXPECT_EQ(QString::fromUtf8(QJsonDocument(request->arguments).toJson(QJsonDocument::Compact)), arguments)
            << document.toStdString();
    }
    // Nesting past the limit is refused rather than run out of stack.
    for (const QString &bad : {QString("abc"), QString("<invoke returntype=\"xml\"/>"),
                               QString("<invoke name=\"f\"><arguments><bogus/></arguments></invoke>"), nested(257),
                               nested(50000)})
        EXPECT_FALSE(ParseInvokeRequest(bad)) << bad.left(200).toStdString();
}

TEST(FlashVersion, BelowTenOneOneHundredTwoSixtyFiveOrUnreadableIsTooLow)
{
    // The flag is the expected "too low", so false means accepted. Fields compare as numbers from
    // the left: 9,0,124 fails on 9 against 10 although 124 exceeds 102, and 10,2,0,0 passes on its
    // second field. A missing platform word or fourth number counts as too low.
    const std::vector<std::pair<QString, bool>> cases = {
        {"WIN 10,1,102,65", false}, {"WIN 11,0,1,152", false}, {"WIN 10,2,0,0", false}, {"LNX 32,0,0,0", false},
        {"WIN 9,0,124,0", true},    {"WIN 10,1,85,3", true},   {"WIN 10,1,102,64", true}, {"", true},
        {"WIN 10,1,102", true},     {"10,1,102,65", true},     {"WIN ten", true},
    };
    for (const auto &[version, tooLow] : cases)
        EXPECT_EQ(IsFlashVersionTooLow(version), tooLow) << version.toStdString();
}
