#include "ui/qt/Artwork.h"

#include <QIcon>
#include <utility>
#include <vector>

// The Windows build's own art (resources/), compiled in by ui/CMakeLists.txt.
namespace {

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

}  // namespace

QImage LogoBitmap()
{
    return QImage(QStringLiteral(":/kv73/Logo.bmp")).convertToFormat(QImage::Format_RGB32);
}

QImage LogoOn(const QColor& background)
{
    // Loaded afresh each time: the fill changes only this copy.
    QImage image = LogoBitmap();
    if (image.isNull())
        return image;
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
    return QIcon(QStringLiteral(":/kv73/KV73Update.ico")).pixmap(size, size);
}

QIcon AppIcon()
{
    return QIcon(QStringLiteral(":/kv73/KV73Update.ico"));
}
