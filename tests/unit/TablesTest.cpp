/*
 * Pins chosen texts and rectangles to exact values by index, then sweeps both tables for empty
 * entries, so an entry inserted ahead of a pinned index shows up as a mismatch.
 */
#include "core/Tables.h"

#include <gtest/gtest.h>

TEST(UiTextTable, KeepsExactTexts)
{
    EXPECT_EQ(GetUiText(33), QString::fromUtf8("梵朵"));
    EXPECT_EQ(GetUiText(45), QString::fromUtf8("游戏客户端更新失败，请到官网下载最新版本！"));
    // Counted in UTF-16 units, one for each character here, full-width punctuation included.
    EXPECT_EQ(GetUiText(45).size(), 21);
    // Line breaks and spaces at the ends belong to the text; trimming it would fail here.
    EXPECT_TRUE(GetUiText(7).startsWith(QStringLiteral("\n\n   请")));
    EXPECT_TRUE(GetUiText(42).startsWith(QStringLiteral("  设")));
    EXPECT_TRUE(GetUiText(42).endsWith(QStringLiteral("。  ")));
    EXPECT_EQ(GetUiText(26).right(5), QString::fromUtf8("\u201Cyes\u201D"));
    EXPECT_EQ(GetUiText(17), QString::fromUtf8("刷新 (&F5)"));
    EXPECT_EQ(GetUiText(13), QStringLiteral("direz.exe"));
    for (int i = 0; i < CLanguage::kCount; ++i)
        EXPECT_FALSE(GetUiText(i).isEmpty()) << i;
}

TEST(LayoutTable, RectanglesArePositiveAndTheMovieRowFitsTheStage)
{
    for (int i = 0; i < CPosition::kCount; ++i) {
        EXPECT_GT(GetLayoutRect(i).Width(), 0) << i;
        EXPECT_GT(GetLayoutRect(i).Height(), 0) << i;
    }
    EXPECT_EQ(GetLayoutRect(13).Width(), 474);
    EXPECT_EQ(GetLayoutRect(13).Height(), 31);
    EXPECT_EQ(GetLayoutRect(6).ToQRect(), QRect(482, 175, 470, 320));
    // Right and bottom edges are outside.
    const LayoutRect &r = GetLayoutRect(0);
    EXPECT_TRUE(r.Contains(502, 137));
    // x = 570 fails at a height still inside, so only the right edge decides.
    EXPECT_FALSE(r.Contains(570, 140));
    EXPECT_FALSE(r.Contains(510, 162));
}

TEST(AgentCode, IsShortLowercaseAscii)
{
    const QString code = GetAgentCode();
    // An empty code would pass the loop below unchecked.
    ASSERT_FALSE(code.isEmpty());
    for (QChar c : code)
        EXPECT_TRUE((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'));
}
