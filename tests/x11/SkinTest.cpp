// The translucent window on a real X server (Xvfb), driven by real pointer events.
#include "skin/StandardDialog.h"
#include "skin/TranslucentDialog.h"
#include "support/Wait.h"
#include "support/XSession.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A picture with transparent corners and an opaque body, and an overlay with one label
// whose image holds a colour-key pixel and a nearly-colour-key one.
QImage Picture()
{
    QImage img(300, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(QRect(20, 20, 260, 160), QColor(200, 40, 40));
    p.fillRect(QRect(10, 10, 10, 180), QColor(200, 40, 40, 20));  // faint translucent edge
    return img;
}

class KeyedOverlay : public CStandardDialog {
public:
    using CStandardDialog::CStandardDialog;
    void OnInitDialog() override
    {
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(qRgb(0, 254, 0));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                image.setPixel(x, y, kColorKey);
        auto *label = new QLabel(this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setPixmap(KeyedPixmap(image));
        label->setGeometry(100, 100, 20, 10);
    }
};

class Window : public CTranslucentDialog {
public:
    explicit Window(const QString &file) : CTranslucentDialog(file) {}
    int presses = 0;
    int releases = 0;

protected:
    CStandardDialog *CreateOverlayDialog() override { return new KeyedOverlay(this); }
    void InitChildWindows() override {}
    void mousePressEvent(QMouseEvent *e) override
    {
        ++presses;
        CTranslucentDialog::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        ++releases;
        CTranslucentDialog::mouseReleaseEvent(e);
    }
};

class Behind : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Runs xdotool on this process's display; its standard output. The events it makes are
// queued for this process when it returns; they arrive as the event loop runs.
QString Xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Where the X server has the window's client area: what xdotool's pointer goes by.
QPoint ServerPosition(const QWidget &window)
{
    static const QRegularExpression form(R"(Position: (-?\d+),(-?\d+))");
    const auto m = form.match(Xdotool({"getwindowgeometry", QString::number(window.winId())}));
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

QColor ScreenPixel(const QPoint &at)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

class Skin : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qgetenv("DISPLAY").isEmpty() || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server";
        Picture().save(dir.filePath("picture.png"));
        behind.setGeometry(0, 0, 900, 700);
        behind.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind));
        window = std::make_unique<Window>(dir.filePath("picture.png"));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->move(200, 150);
        ASSERT_TRUE(WaitFor([&] { return ServerPosition(*window) == At(0, 0); }, 10000));
    }
    QPoint At(int x, int y) const { return window->mapToGlobal(QPoint(x, y)); }
    // Whether every event of the drags so far has arrived and the X server has the window
    // where this process put it.
    bool Settled(int releases) const
    {
        return WaitFor([&] { return window->releases == releases && ServerPosition(*window) == At(0, 0); }, 10000);
    }

    QTemporaryDir dir;
    Behind behind;
    std::unique_ptr<Window> window;
};

}  // namespace

TEST_F(Skin, IsFramelessAndSizedToItsPictureWithTheOverlayOnTop)
{
    EXPECT_EQ(window->size(), QSize(300, 200));
    EXPECT_EQ(window->Overlay()->geometry(), QRect(0, 0, 300, 200));
    const QImage shot = window->grab().toImage();
    // The colour key shows the picture; one step off it is opaque.
    EXPECT_EQ(shot.pixelColor(105, 105), QColor(200, 40, 40));
    EXPECT_EQ(shot.pixelColor(115, 105), QColor(0, 254, 0));
}

TEST_F(Skin, PressingThePictureDragsWindowAndOverlayTogether)
{
    const QPoint start = window->pos();
    const QPoint from = At(60, 60);
    Xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())});
    Xdotool({"mousedown", "1"});
    Xdotool({"mousemove", QString::number(from.x() + 40), QString::number(from.y() + 30)});
    Xdotool({"mousemove", QString::number(from.x() + 70), QString::number(from.y() + 50)});
    Xdotool({"mouseup", "1"});
    ASSERT_TRUE(Settled(1));
    EXPECT_EQ(window->pos(), start + QPoint(70, 50));
    EXPECT_EQ(window->Overlay()->mapToGlobal(QPoint(0, 0)), window->mapToGlobal(QPoint(0, 0)));

    // Pressing the overlay's colour-key pixel drags too: it belongs to the picture.
    const QPoint second = window->pos();
    const QPoint key = At(105, 105);
    Xdotool({"mousemove", QString::number(key.x()), QString::number(key.y())});
    Xdotool({"mousedown", "1"});
    Xdotool({"mousemove", QString::number(key.x() - 30), QString::number(key.y() + 10)});
    Xdotool({"mouseup", "1"});
    ASSERT_TRUE(Settled(2));
    EXPECT_EQ(window->pos(), second + QPoint(-30, 10));
}

TEST_F(Skin, ClicksOnFullyTransparentPixelsReachTheWindowBehind)
{
    const QPoint corner = At(3, 3);
    Xdotool({"mousemove", QString::number(corner.x()), QString::number(corner.y())});
    Xdotool({"click", "1"});
    // The click lands on one window or the other.
    ASSERT_TRUE(WaitFor([&] { return window->presses + behind.presses == 1; }));
    EXPECT_EQ(window->presses, 0);
    EXPECT_EQ(behind.presses, 1);

    const QPoint edge = At(14, 100);  // translucent, not transparent
    Xdotool({"mousemove", QString::number(edge.x()), QString::number(edge.y())});
    Xdotool({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return window->presses + behind.presses == 2; }));
    EXPECT_EQ(window->presses, 1);
    EXPECT_EQ(behind.presses, 1);
}

// Without a window manager minimising does nothing at all: on a display without one, the
// test runs again, in a process of its own, on a private desktop that has one.
TEST_F(Skin, MinimisingAndRestoringKeepsTheOverlayOverThePicture)
{
    if (!WindowManagerRuns()) {
        ASSERT_FALSE(qEnvironmentVariableIsSet("TORVANE_TEST_ON_A_DESKTOP")) << "the private desktop has no window manager";
        RunOnADesktop("Skin.MinimisingAndRestoringKeepsTheOverlayOverThePicture");
        return;
    }
    QWindow *handle = window->windowHandle();
    window->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !handle->isExposed(); }));
    window->showNormal();
    ASSERT_TRUE(WaitFor([&] { return handle->isExposed(); }));
    EXPECT_EQ(window->Overlay()->geometry(), QRect(0, 0, 300, 200));
    EXPECT_TRUE(window->Overlay()->isVisible());
    // On screen again: the overlay's own pixel, and the picture through its colour key.
    EXPECT_TRUE(WaitFor([&] { return ScreenPixel(At(115, 105)) == QColor(0, 254, 0); }))
        << ScreenPixel(At(115, 105)).name().toStdString();
    EXPECT_EQ(ScreenPixel(At(105, 105)), QColor(200, 40, 40));
}
