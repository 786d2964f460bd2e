// Draws the launcher's artwork into PNG files, so nothing is drawn by hand.
//   torvane-artwork OUTPUT_DIR
// Files are named after their resource numbers: icon128, background129, bitmap130..142
// (bitmap134 is the title frame's skin).
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

const QString kFont = QStringLiteral("Noto Sans CJK SC");

QFont Font(int pixels, bool bold = false)
{
    QFont f(kFont);
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QImage Blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// The launcher icon: a rounded jade tile with the game's first character.
QImage Icon(int size)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = size * 0.06;
    QRectF tile(m, m, size - 2 * m, size - 2 * m);
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, QColor(0x3f, 0xb9, 0x8c));
    g.setColorAt(1, QColor(0x0d, 0x5c, 0x4a));
    QPainterPath path;
    path.addRoundedRect(tile, size * 0.2, size * 0.2);
    p.fillPath(path, g);
    p.setPen(QPen(QColor(255, 255, 255, 150), size / 42.0));
    p.drawPath(path);
    p.setFont(Font(int(size * 0.62), true));
    p.setPen(QColor(0xfb, 0xf6, 0xe4));
    p.drawText(tile, Qt::AlignCenter, QString::fromUtf8("梵"));
    return img;
}

// A soft shadow: alpha falls off over `spread` pixels outside the body's rounded rectangle.
void Shadow(QImage &img, const QRectF &body, qreal radius, int spread)
{
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // Distance from the rounded rectangle.
            const qreal cx = std::clamp<qreal>(x + 0.5, body.left() + radius, body.right() - radius);
            const qreal cy = std::clamp<qreal>(y + 0.5, body.top() + radius, body.bottom() - radius);
            const qreal d = std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius;
            if (d >= spread)
                continue;
            const qreal t = d <= 0 ? 1.0 : 1.0 - d / spread;
            const int a = int(110 * t * t);
            line[x] = qPremultiply(qRgba(8, 20, 18, a));
        }
    }
}

// The login window's picture: an opaque body with a translucent shadow around it and
// fully transparent corners. The right half leaves room for the link bar and the page.
QImage Background()
{
    const int w = 1062, h = 583;
    QImage img = Blank(w, h);
    const QRectF body(24, 60, w - 48, h - 90);
    Shadow(img, body.translated(0, 6), 18, 24);

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(body, 18, 18);
    QLinearGradient sky(body.topLeft(), body.bottomLeft());
    sky.setColorAt(0, QColor(0x15, 0x4d, 0x45));
    sky.setColorAt(0.55, QColor(0x1f, 0x6e, 0x5a));
    sky.setColorAt(1, QColor(0x0b, 0x2f, 0x2c));
    p.fillPath(shape, sky);

    // Distant hills on the left, in layers.
    p.setClipPath(shape);
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath hill;
        const qreal base = body.bottom() - 40 - layer * 55;
        hill.moveTo(body.left(), body.bottom());
        for (int x = int(body.left()); x <= body.right() + 8; x += 8)
            hill.lineTo(x, base - 40 * std::sin((x + layer * 90) / 70.0) - 25 * std::sin(x / 23.0 + layer));
        hill.lineTo(body.right() + 8, body.bottom());
        hill.closeSubpath();
        p.fillPath(hill, QColor(0x0a, 0x3a + layer * 12, 0x33 + layer * 8, 200 - layer * 50));
    }
    // A moon with a halo.
    QRadialGradient moon(QPointF(330, 190), 70);
    moon.setColorAt(0, QColor(255, 248, 220, 230));
    moon.setColorAt(0.45, QColor(255, 244, 205, 210));
    moon.setColorAt(0.5, QColor(255, 240, 200, 70));
    moon.setColorAt(1, QColor(255, 240, 200, 0));
    p.setBrush(moon);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(330, 190), 70, 70);
    p.setClipping(false);

    // The game's name on the left.
    p.setFont(Font(88, true));
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(QRectF(56, 284, 380, 130), Qt::AlignCenter, QString::fromUtf8("梵朵"));
    p.setPen(QColor(0xfb, 0xf1, 0xd0));
    p.drawText(QRectF(52, 280, 380, 130), Qt::AlignCenter, QString::fromUtf8("梵朵"));
    p.setFont(Font(18));
    p.setPen(QColor(0xd8, 0xee, 0xe2));
    p.drawText(QRectF(52, 400, 380, 30), Qt::AlignCenter, QString::fromUtf8("游戏客户端"));

    // The panel behind the link bar and the login page.
    QPainterPath panel;
    panel.addRoundedRect(QRectF(472, 112, 498, 398), 10, 10);
    p.fillPath(panel, QColor(0xf4, 0xf7, 0xf3, 245));
    p.setPen(QPen(QColor(0xc9, 0xa8, 0x5a), 2));
    p.drawPath(panel);
    p.setPen(QColor(0x9a, 0xb5, 0xa6));
    p.drawLine(482, 168, 959, 168);
    p.setFont(Font(13));
    p.setPen(QColor(0x35, 0x55, 0x4b));
    p.drawText(QRectF(654, 137, 138, 25), Qt::AlignCenter, QString::fromUtf8("欢迎来到梵朵"));

    // The update window's band, under its progress movie and its light labels (rectangles
    // 8-13), in the labels' own colour so that their text cells do not show. It lies wholly
    // under the login page's rectangle, so the login window never shows it.
    const QRectF band(482, 364, 470, 108);
    p.fillRect(band, QColor(17, 13, 10));
    p.setPen(QPen(QColor(0xc9, 0xa8, 0x5a), 1));
    p.drawLine(QPointF(482, 364.5), QPointF(952, 364.5));
    p.drawLine(QPointF(482, 471.5), QPointF(952, 471.5));

    // A thin gold rim around the body.
    p.setPen(QPen(QColor(0xc9, 0xa8, 0x5a, 200), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    return img;
}

// A site link: its label on a small plate; the hover image is brighter and underlined.
QImage Link(const QString &label, bool hover)
{
    QImage img = Blank(68, 25);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(0.5, 0.5, 67, 24), 5, 5);
    QLinearGradient g(0, 0, 0, 25);
    g.setColorAt(0, hover ? QColor(0xe9, 0xc8, 0x6c) : QColor(0x2a, 0x7a, 0x64));
    g.setColorAt(1, hover ? QColor(0xc2, 0x95, 0x32) : QColor(0x16, 0x55, 0x46));
    p.fillPath(plate, g);
    p.setFont(Font(13, true));
    p.setPen(hover ? QColor(0x3b, 0x22, 0x00) : QColor(0xf8, 0xf3, 0xe0));
    p.drawText(QRectF(0, 0, 68, 25), Qt::AlignCenter, label);
    return img;
}

// The minimise and close buttons, 18 x 19.
QImage Button(bool close, bool hover)
{
    QImage img = Blank(18, 19);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(0.5, 0.5, 17, 18), 4, 4);
    p.fillPath(plate, hover ? (close ? QColor(0xd2, 0x3c, 0x2c) : QColor(0x2f, 0x8f, 0x74)) : QColor(0x4b, 0x60, 0x58));
    p.setPen(QPen(QColor(0xfa, 0xfa, 0xf5), 1.8, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(5.5, 6), QPointF(12.5, 13));
        p.drawLine(QPointF(12.5, 6), QPointF(5.5, 13));
    } else {
        p.drawLine(QPointF(5, 12.5), QPointF(13, 12.5));
    }
    return img;
}

// The caption band's colour at row y of the 27-row band, shared by the slice and the buttons
// so that they sit on the band without a seam.
QColor CaptionShade(int y)
{
    const qreal t = y / 26.0;
    return QColor::fromRgbF(0.16 - 0.08 * t, 0.25 - 0.12 * t, 0.22 - 0.10 * t);
}

void CaptionBackground(QPainter &p, int x, int top, int w, int h, bool hover)
{
    for (int y = 0; y < h; ++y) {
        QColor c = CaptionShade(y);
        if (hover)
            c = c.lighter(190);
        p.fillRect(x, top + y, w, 1, c);
    }
}

enum class Glyph { Minimise, Maximise, Restore, Close, SoundOn, SoundMuted, Hide };

// One title-bar button: the band's background with a light glyph; the hover image is
// brighter, and the close button turns red.
void TitleButtonImage(QPainter &p, int x, int top, int w, int h, Glyph glyph, bool hover)
{
    if (hover && glyph == Glyph::Close)
        p.fillRect(x, top, w, h, QColor(0xc4, 0x2b, 0x1c));
    else
        CaptionBackground(p, x, top, w, h, hover);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(x + w / 2.0, top + h / 2.0);
    const QColor ink = hover ? QColor(255, 255, 255) : QColor(0xe8, 0xdc, 0xb0);
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Minimise:
        p.drawLine(QPointF(-5, 4), QPointF(5, 4));
        break;
    case Glyph::Maximise:
        p.drawRect(QRectF(-5, -5, 10, 10));
        break;
    case Glyph::Restore:
        p.drawRect(QRectF(-5, -2, 8, 8));
        p.drawPolyline(QPolygonF({QPointF(-2, -2), QPointF(-2, -5), QPointF(6, -5), QPointF(6, 3), QPointF(3, 3)}));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(-5, -5), QPointF(5, 5));
        p.drawLine(QPointF(5, -5), QPointF(-5, 5));
        break;
    case Glyph::SoundOn:
    case Glyph::SoundMuted: {
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(-7, -2), QPointF(-4, -2), QPointF(0, -6), QPointF(0, 6), QPointF(-4, 2),
                                 QPointF(-7, 2)}));
        p.setBrush(Qt::NoBrush);
        if (glyph == Glyph::SoundOn) {
            p.drawArc(QRectF(-3, -4, 7, 8), -50 * 16, 100 * 16);
            p.drawArc(QRectF(-3, -7, 11, 14), -50 * 16, 100 * 16);
        } else {
            p.setPen(QPen(QColor(0xff, 0x8a, 0x70), 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(2, -3), QPointF(7, 3));
            p.drawLine(QPointF(7, -3), QPointF(2, 3));
        }
        break;
    }
    case Glyph::Hide:
        // Down into the tray.
        p.drawLine(QPointF(0, -6), QPointF(0, 2));
        p.drawPolyline(QPolygonF({QPointF(-4, -2), QPointF(0, 2), QPointF(4, -2)}));
        p.drawLine(QPointF(-6, 6), QPointF(6, 6));
        break;
    }
    p.restore();
}

// The settings button: a small plate with its label and a down arrow.
void SettingsImage(QPainter &p, int x, int top, bool hover)
{
    CaptionBackground(p, x, top, 44, 19, false);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(x + 0.5, top + 0.5, 43, 18), 4, 4);
    p.fillPath(plate, hover ? QColor(0xc9, 0xa8, 0x5a) : QColor(0x2a, 0x4a, 0x40));
    p.setPen(QPen(QColor(0xc9, 0xa8, 0x5a), 1));
    p.drawPath(plate);
    p.setFont(Font(11, true));
    p.setPen(hover ? QColor(0x2b, 0x1c, 0x00) : QColor(0xf0, 0xe6, 0xc4));
    p.drawText(QRectF(x + 2, top, 30, 19), Qt::AlignCenter, QString::fromUtf8("设置"));
    p.setBrush(p.pen().color());
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(x + 33, top + 8), QPointF(x + 40, top + 8), QPointF(x + 36.5, top + 12)}));
    p.restore();
}

// The title frame's skin: 260 x 120, no alpha. Row 0-26: the caption band (its slice is
// taken at x 8); rows 35 and 64: the buttons' normal and hover images; the settings
// button's at rows 39 and 60.
QImage TitleSkin()
{
    QImage img(260, 120, QImage::Format_RGB32);
    img.fill(QColor(0x10, 0x18, 0x15));
    QPainter p(&img);
    CaptionBackground(p, 0, 0, 260, 27, false);
    p.fillRect(0, 26, 260, 1, QColor(0x7d, 0x68, 0x29));
    const struct {
        int x, w;
        Glyph glyph;
    } buttons[] = {{0, 29, Glyph::Minimise}, {28, 28, Glyph::Maximise},   {56, 28, Glyph::Restore},
                   {84, 33, Glyph::Close},   {167, 28, Glyph::SoundMuted}, {196, 28, Glyph::SoundOn},
                   {225, 28, Glyph::Hide}};
    for (const auto &b : buttons) {
        TitleButtonImage(p, b.x, 35, b.w, 26, b.glyph, false);
        TitleButtonImage(p, b.x, 64, b.w, 26, b.glyph, true);
    }
    SettingsImage(p, 120, 39, false);
    SettingsImage(p, 120, 60, true);
    return img;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: torvane-artwork OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]) + u'/';
    QDir().mkpath(out);
    const struct {
        int id;
        QImage image;
    } files[] = {
        {128, Icon(128)},
        {129, Background()},
        {130, Link(QString::fromUtf8("充值系统"), true)},
        {131, Link(QString::fromUtf8("充值系统"), false)},
        {132, Link(QString::fromUtf8("客服系统"), true)},
        {133, Link(QString::fromUtf8("客服系统"), false)},
        {135, Button(true, true)},
        {136, Button(true, false)},
        {137, Link(QString::fromUtf8("游戏论坛"), true)},
        {138, Link(QString::fromUtf8("游戏论坛"), false)},
        {139, Button(false, true)},
        {140, Button(false, false)},
        {141, Link(QString::fromUtf8("官方网站"), true)},
        {142, Link(QString::fromUtf8("官方网站"), false)},
        {134, TitleSkin()},
    };
    bool ok = true;
    for (const auto &f : files) {
        const char *kind = f.id == 128 ? "icon" : f.id == 129 ? "background" : "bitmap";
        const QImage image = f.image.hasAlphaChannel() ? f.image.convertToFormat(QImage::Format_ARGB32) : f.image;
        ok = image.save(out + kind + QString::number(f.id) + ".png") && ok;
    }
    // The same icon for the desktop's icon theme, drawn at each size rather than scaled.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = out + QStringLiteral("hicolor/%1x%1/").arg(size);
        ok = QDir().mkpath(folder) && Icon(size).convertToFormat(QImage::Format_ARGB32).save(folder + "torvane.png") && ok;
    }
    return ok ? 0 : 1;
}
