// Chinese text in device fonts, in the game window with the real engine: the probe movie
// writes one Chinese line per font name a Chinese game uses, and each must show glyphs,
// both in the movie's own measure and on screen.
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameDlg.h"
#include "support/Movies.h"
#include "support/TempHome.h"
#include "support/TestServer.h"
#include "support/Wait.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Row {
    QString font;
    double textWidth = 0;
    QRect cell;
};

// The movie's rows, once it plays and answers.
QList<Row> ReadRows(CShockwaveFlash *flash)
{
    QString answer;
    WaitFor(
        [&] {
            try {
                answer = ExtractStringValue(flash->CallFunction(BuildRequest(QStringLiteral("rows"))));
            } catch (const CFlashCallException &) {
            }
            return !answer.isEmpty();
        },
        60000);
    QList<Row> rows;
    for (const QString &line : answer.split(u'\n')) {
        const QStringList f = line.split(u'|');
        if (f.size() == 6)
            rows.append({f[0], f[1].toDouble(), QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt())});
    }
    return rows;
}

// Dark pixels of `image` inside `cell` (stage pixels, the movie drawn unscaled from the
// top-left corner): black text on the movie's white panel.
int Ink(const QImage &image, const QRect &cell)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect area(QPoint(int(cell.left() * ratio), int(cell.top() * ratio)),
                     QPoint(int(cell.right() * ratio), int(cell.bottom() * ratio)));
    int ink = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

bool IsWhite(const QImage &image, int x, int y)
{
    return x < image.width() && y < image.height() && qGray(image.pixel(x, y)) > 240;
}

class GameFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.Set("HOME", home.Path());
        env.Unset("XDG_DATA_HOME");
        server.Serve("/game/FontProbe.swf", ReadMovie("FontProbe.swf"), 200, "application/x-shockwave-flash");
        server.Start();
    }

    TempHome home;
    ScopedEnv env;
    TestServer server;
};

}  // namespace

TEST_F(GameFonts, ChineseShowsInEveryFontName)
{
    auto window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/FontProbe.swf",
                                                 QStringLiteral(ARGV_DUMP_EXE));
    window->show();
    CShockwaveFlash *flash = window->Flash();
    const QList<Row> rows = ReadRows(flash);
    const QStringList expected{"宋体",  "SimSun", "微软雅黑", "Microsoft YaHei", "_sans", "_serif",
                               "_typewriter", "Times New Roman", "NSimSun", "PMingLiU", ""};
    ASSERT_EQ(rows.size(), expected.size());

    // The movie's panel is on screen (the engine draws after the movie starts).
    QImage shot;
    ASSERT_TRUE(WaitFor(
        [&] {
            shot = flash->grab().toImage();
            return IsWhite(shot, 5, 5) && IsWhite(shot, rows.last().cell.right(), rows.last().cell.bottom());
        },
        20000));
    // Glyphs are drawn a frame or two after the panel: wait for the first row's.
    WaitFor([&] {
        shot = flash->grab().toImage();
        return Ink(shot, rows.first().cell) > 0;
    }, 5000);

    // Five hanzi at 24 px: about five ems wide, and a few hundred dark pixels (none when
    // the glyphs are missing).
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE("font \"" + (row.font.isEmpty() ? QStringLiteral("(none)") : row.font).toStdString() + "\"");
        EXPECT_EQ(row.font, expected[i]);
        EXPECT_GE(row.textWidth, 4 * 24);
        EXPECT_GE(Ink(shot, row.cell), 300);
    }
}
