#pragma once
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

// The product logo as the bitmap holds it: 50 x 50, its surround pure white.
QImage LogoBitmap();
// The logo ready to draw: the white surround connected to the corners takes `background`.
QImage LogoOn(const QColor& background);
// The application icon (a yellow arrow pointing up and to the right), 32 and 16 pixels.
QIcon AppIcon();
QPixmap AppIconPixmap(int size);
