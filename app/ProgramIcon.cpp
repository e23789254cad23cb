/*
 * Draws the program's artwork in code: three overlapping photo prints, each a framed picture area
 * filled by one of three scene painters, laid out on a 128-unit canvas that is scaled to the
 * requested pixel size. ProgramIconImage paints into a transparent premultiplied image at the
 * device-pixel size, then converts it to plain ARGB32 and tags it with the ratio. ProgramIcon
 * gathers one such image per entry of kIconSizes, PanelPicture flattens the 128-unit artwork onto
 * white, and ShowArtwork puts a picture on a label, redrawing it only when the label's screen
 * ratio differs from the one shown.
 */
#include "ProgramIcon.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace app {

namespace {

// All drawing happens on a 128-unit canvas scaled to the target size.
constexpr qreal kCanvas = 128.0;

// A photo print: white border with a thin rim, a shadow, and `scene` drawn
// into the picture area (given in the print's own coordinates).
template <class Scene>
void DrawPrint(QPainter& p, QPointF centre, qreal angle, QSizeF size, qreal border, Scene scene) {
    // The save and restore around translate and rotate make each print start from the canvas
    // transform PaintArtwork set; without them the three rotations would add up.
    p.save();
    p.translate(centre);
    p.rotate(angle);
    const QRectF outer(-size.width() / 2, -size.height() / 2, size.width(), size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The shadow is the print's own outline moved 2.5 units right and 3 down, filled with black at
    // alpha 60 of 255; it is drawn first, so the print covers all of it but a lower right edge.
    p.drawRoundedRect(outer.translated(2.5, 3.0), 2, 2);
    p.setBrush(QColor(0xfb, 0xfb, 0xf8));
    p.setPen(QPen(QColor(0x8a, 0x8a, 0x8a), 1.2));
    p.drawRoundedRect(outer, 2, 2);
    // For example, an 86 x 70 print with border 6.5 leaves a 73 x 57 picture area centred on the
    // same point.
    const QRectF inner = outer.adjusted(border, border, -border, -border);
    p.save();
    // The clip keeps the scene inside the picture area; it is undone before the rim at the next
    // steps, so the outer half of the rim's pen is not cut away.
    p.setClipRect(inner);
    scene(p, inner);
    p.restore();
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawRect(inner);
    p.restore();
}

void Landscape(QPainter& p, const QRectF& r) {
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(0x4a, 0x8c, 0xd8));
    sky.setColorAt(1, QColor(0xbf, 0xdc, 0xf5));
    p.fillRect(r, sky);
    QPainterPath hills;
    hills.moveTo(r.left(), r.bottom());
    // The hills start at 62% of the height on the left, rise towards a control point at 35% and
    // come down to 60% and then 55% on the right; the path closes along the bottom edge.
    hills.lineTo(r.left(), r.top() + r.height() * 0.62);
    hills.quadTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.35,
                 r.left() + r.width() * 0.7, r.top() + r.height() * 0.6);
    hills.quadTo(r.right() - r.width() * 0.1, r.top() + r.height() * 0.7, r.right(),
                 r.top() + r.height() * 0.55);
    hills.lineTo(r.right(), r.bottom());
    p.fillPath(hills, QColor(0x3d, 0x8b, 0x3d));
}

void Sunset(QPainter& p, const QRectF& r) {
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(0xf2, 0x8c, 0x28));
    sky.setColorAt(1, QColor(0xfc, 0xd9, 0x6b));
    p.fillRect(r, sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xf4, 0xc2));
    // The sun sits at 62% of the height with a radius of 20% of it; the sea, filled afterwards
    // from 68% down, hides its lower part. The sea rectangle runs past the bottom and is cut by
    // the clip.
    p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.62), r.height() * 0.2,
                  r.height() * 0.2);
    p.fillRect(QRectF(r.left(), r.top() + r.height() * 0.68, r.width(), r.height()),
               QColor(0x2f, 0x5d, 0x8a));
}

void Flower(QPainter& p, const QRectF& r) {
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(0x9c, 0xd1, 0xf2));
    sky.setColorAt(1, QColor(0xe4, 0xf3, 0xd8));
    p.fillRect(r, sky);
    p.fillRect(QRectF(r.left(), r.bottom() - r.height() * 0.18, r.width(), r.height()),
               QColor(0x6c, 0xb0, 0x4a));

    const QPointF head(r.center().x() + r.width() * 0.04, r.top() + r.height() * 0.38);
    // Every measure of the flower is a fraction of the picture area's height, so the flower keeps
    // its shape on the smaller and larger prints alike.
    const qreal unit = r.height();
    // Stem and leaves.
    p.setPen(QPen(QColor(0x2e, 0x7d, 0x32), unit * 0.055, Qt::SolidLine, Qt::RoundCap));
    QPainterPath stem;
    stem.moveTo(head);
    stem.quadTo(head.x() - unit * 0.12, r.top() + unit * 0.75, head.x() - unit * 0.04, r.bottom());
    p.setBrush(Qt::NoBrush);
    p.drawPath(stem);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x43, 0xa0, 0x47));
    // The two leaves are mirror images: side -1 turns by -40 degrees and reaches left from the
    // shared point, side 1 turns by 40 and reaches right.
    for (int side : {-1, 1}) {
        p.save();
        p.translate(head.x() - unit * 0.07, r.top() + unit * 0.76);
        p.rotate(side * 40.0);
        p.drawEllipse(QRectF(side > 0 ? 0 : -unit * 0.26, -unit * 0.06, unit * 0.26, unit * 0.12));
        p.restore();
    }
    // Petals around a yellow heart.
    const qreal petal = unit * 0.17;
    p.setPen(QPen(QColor(0xa8, 0x1e, 0x4f), unit * 0.012));
    p.setBrush(QColor(0xe8, 0x3f, 0x7a));
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(head);
        p.rotate(i * 45.0);
        // Each petal runs from 1.45 to 0.2 petal lengths above the centre, so its inner end lies
        // under the heart of radius 0.45 drawn afterwards.
        p.drawEllipse(QRectF(-petal * 0.42, -petal * 1.45, petal * 0.84, petal * 1.25));
        p.restore();
    }
    QRadialGradient heart(head, petal * 0.5);
    heart.setColorAt(0, QColor(0xff, 0xe0, 0x4d));
    heart.setColorAt(1, QColor(0xe0, 0x9a, 0x00));
    p.setPen(Qt::NoPen);
    p.setBrush(heart);
    p.drawEllipse(head, petal * 0.45, petal * 0.45);
}

void PaintArtwork(QPainter& p, int size, qreal devicePixelRatio) {
    p.setRenderHint(QPainter::Antialiasing);
    // For example, size 16 on a screen of ratio 2 gives 16 * 2 / 128 = 0.25, so the 128-unit
    // canvas fills the 32-pixel image.
    const qreal scale = size * devicePixelRatio / kCanvas;
    p.scale(scale, scale);
    // Small icons get thicker borders so the prints stay apart.
    const qreal border = size <= 24 ? 9.0 : 6.5;
    // Drawn back to front: the flower print, the largest and nearly upright, comes last and lies
    // on top.
    DrawPrint(p, {54, 50}, -14, {86, 70}, border, Landscape);
    DrawPrint(p, {72, 56}, 10, {86, 70}, border, Sunset);
    DrawPrint(p, {64, 76}, -2, {96, 86}, border, Flower);
}

} // namespace

QImage ProgramIconImage(int size, qreal devicePixelRatio) {
    // Rounded up so a fractional result never cuts off artwork: 16 at ratio 1.3 gives 20.8, so 21
    // pixels.
    const int pixels = qCeil(size * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // The prints leave the corners uncovered; they must stay transparent.
    image.fill(Qt::transparent);
    {
        // Drawn in the image's own pixels; the ratio is set afterwards.
        QPainter painter(&image);
        PaintArtwork(painter, size, devicePixelRatio);
    }
    // Premultiplied suits painting; the result is handed out as plain 32-bit ARGB.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Set only now: had the image carried the ratio while painted, the painter would have scaled
    // by it as well as by PaintArtwork's own scale.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}

QImage PanelPicture(qreal devicePixelRatio) {
    QImage artwork = ProgramIconImage(128, devicePixelRatio);
    // The panel format has no alpha: the artwork is laid over white, so its transparent corners
    // come out as the panel's white.
    QImage image(artwork.size(), QImage::Format_RGB888);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // Without this, drawImage would shrink the artwork by its ratio into a quarter of the
        // image at ratio 2.
        artwork.setDevicePixelRatio(1.0); // pixel for pixel
        painter.drawImage(0, 0, artwork);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void ShowArtwork(QLabel* label, QImage (*draw)(qreal devicePixelRatio)) {
    const qreal ratio = label->devicePixelRatioF();
    // Called on every showing; a picture already drawn for this ratio is kept.
    if (!label->pixmap().isNull() && label->pixmap().devicePixelRatio() == ratio) return;
    label->setPixmap(QPixmap::fromImage(draw(ratio)));
    // The label takes the picture's device-independent size: a 256-pixel picture at ratio 2 gives
    // a 128 x 128 label.
    label->resize(label->pixmap().deviceIndependentSize().toSize());
}

} // namespace app
