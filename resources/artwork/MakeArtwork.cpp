// Draws the launcher's artwork into PNG files, so nothing is drawn by hand.
//   torvane-artwork OUTPUT_DIR
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The launcher icon: a rounded jade tile with the game's first character.
QImage Icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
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
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(int(size * 0.62));
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xfb, 0xf6, 0xe4));
    p.drawText(tile, Qt::AlignCenter, QString::fromUtf8("梵"));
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
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = Icon(128).save(out + "/icon128.png");
    return ok ? 0 : 1;
}
