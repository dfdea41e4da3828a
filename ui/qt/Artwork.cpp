#include "ui/qt/Artwork.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <utility>
#include <vector>

namespace {

constexpr int kLogoSize = 50;

// Replaces the pure white area connected to (x, y) by `colour`, four-connected,
// as a surface flood fill does.
void FillWhiteFrom(QImage& image, int x, int y, QRgb colour)
{
    const QRgb white = qRgb(255, 255, 255);
    if (image.pixel(x, y) != white || colour == white)
        return;
    std::vector<std::pair<int, int>> pending{{x, y}};
    while (!pending.empty()) {
        const auto [px, py] = pending.back();
        pending.pop_back();
        if (px < 0 || py < 0 || px >= image.width() || py >= image.height() || image.pixel(px, py) != white)
            continue;
        image.setPixel(px, py, colour);
        pending.push_back({px + 1, py});
        pending.push_back({px - 1, py});
        pending.push_back({px, py + 1});
        pending.push_back({px, py - 1});
    }
}

QImage DrawnLogo()
{
    QImage image(kLogoSize, kLogoSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);

    // The rounded square without smoothing, so its surround stays pure white.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(QColor(255, 214, 0));
    painter.drawRoundedRect(QRect(1, 1, 47, 47), 9, 9);

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(204, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF aerial(17, 24);
    for (int r = 6; r <= 18; r += 6)
        painter.drawArc(QRectF(aerial.x() - r, aerial.y() - r, 2 * r, 2 * r), 10 * 16, 70 * 16);
    painter.setBrush(QColor(204, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(aerial, 2.5, 2.5);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(2, 31, 46, 14), Qt::AlignCenter, QStringLiteral("KV7.3"));
    return image;
}

}  // namespace

QImage LogoBitmap()
{
    // The Windows build's bitmap, when it is compiled in; the same drawing otherwise.
    QImage image(QStringLiteral(":/kv73/logo.bmp"));
    if (image.isNull())
        image = DrawnLogo();
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage LogoOn(const QColor& background)
{
    QImage image = LogoBitmap();
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    const QRgb fill = background.rgb();
    FillWhiteFrom(image, 0, 0, fill);
    FillWhiteFrom(image, right, 0, fill);
    FillWhiteFrom(image, 0, bottom, fill);
    FillWhiteFrom(image, right, bottom, fill);
    return image;
}

QPixmap AppIconPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(size / 32.0, size / 32.0);
    // An arrow pointing up and to the right: a shaft and a head, drawn on a 32-unit grid.
    QPolygonF arrow;
    arrow << QPointF(4, 24) << QPointF(17, 11) << QPointF(12, 6) << QPointF(27, 5) << QPointF(26, 20)
          << QPointF(21, 15) << QPointF(8, 28);
    painter.setPen(QPen(QColor(90, 60, 0), 1.5));
    painter.setBrush(QColor(255, 204, 0));
    painter.drawPolygon(arrow);
    return pixmap;
}
