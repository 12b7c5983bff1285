/*
 * Paints the two button pictures as vector shapes behind a QIcon. The icon asks its engine either
 * to paint into a rectangle or for a pixmap, and the pixmap path runs through the same paint. That
 * fits the glyph's design size into the rectangle, sets up the painter and hands over to one
 * drawing function, which knows only design coordinates. Size and pixel density therefore matter
 * in the engine alone.
 */
#include "app/ButtonGlyphs.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace norvex {
namespace {

enum class Glyph { Upgrade, Exit };

QSize designSize(Glyph glyph) {
    return glyph == Glyph::Upgrade ? kUpgradeGlyphSize : kExitGlyphSize;
}

// Draws the glyph into a box of its design size at the origin; the caller
// scales the painter.
void drawGlyph(QPainter& p, Glyph glyph, bool enabled) {
    const QSizeF size = designSize(glyph);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // The margin of 1 leaves room for the outer half of the pen. 32 x 32 gives a radius of 15, 31
    // x 29 gives 13.5.
    const qreal radius = qMin(size.width(), size.height()) / 2.0 - 1.0;

    // The centre of the gradient lies up and to the left, which makes the disc look lit from
    // there.
    QRadialGradient fill(centre - QPointF(radius * 0.35, radius * 0.45), radius * 1.4);
    if (enabled) {
        fill.setColorAt(0.0, QColor(0xB4, 0x8C, 0xF0));
        fill.setColorAt(0.55, QColor(0x7B, 0x3F, 0xC4));
        fill.setColorAt(1.0, QColor(0x4E, 0x1E, 0x8C));
    } else {
        fill.setColorAt(0.0, QColor(0xD8, 0xD8, 0xD8));
        fill.setColorAt(1.0, QColor(0x9A, 0x9A, 0x9A));
    }
    p.setPen(QPen(enabled ? QColor(0x3E, 0x15, 0x72) : QColor(0x80, 0x80, 0x80), 1.0));
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);

    const QColor mark = enabled ? Qt::white : QColor(0xF0, 0xF0, 0xF0);
    if (glyph == Glyph::Upgrade) {
        // The arrow is laid out for a radius of 14 and scaled from it: at 15 the tip lies 8.5 * 15
        // / 14, about 9.1, right of the centre.
        const qreal u = radius / 14.0;
        QPainterPath arrow;
        arrow.moveTo(centre + QPointF(-8.5 * u, -2.6 * u));
        arrow.lineTo(centre + QPointF(0.5 * u, -2.6 * u));
        arrow.lineTo(centre + QPointF(0.5 * u, -7.5 * u));
        arrow.lineTo(centre + QPointF(8.5 * u, 0.0));
        arrow.lineTo(centre + QPointF(0.5 * u, 7.5 * u));
        arrow.lineTo(centre + QPointF(0.5 * u, 2.6 * u));
        arrow.lineTo(centre + QPointF(-8.5 * u, 2.6 * u));
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawPath(arrow);
    } else {
        const qreal arm = radius * 0.42;
        p.setPen(QPen(mark, radius * 0.26, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        p.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    }
}

class GlyphEngine final : public QIconEngine {
public:
    explicit GlyphEngine(Glyph glyph) : glyph_(glyph) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State /*state*/) override {
        const QSizeF design = designSize(glyph_);
        // Keeps the proportions: a 32 x 32 design in a 64 x 32 rectangle stays 32 x 32, and the
        // translation below moves it 16 to the right.
        const QSizeF fitted = design.scaled(QSizeF(rect.size()), Qt::KeepAspectRatio);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - fitted.width()) / 2.0,
                           rect.y() + (rect.height() - fitted.height()) / 2.0);
        // Scaling comes after the translation, so that the offset stays in the units of the
        // rectangle.
        painter->scale(fitted.width() / design.width(), fitted.height() / design.height());
        // Only the disabled mode turns grey; the other modes share the violet picture.
        drawGlyph(*painter, glyph_, mode != QIcon::Disabled);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap picture(size);
        // A new pixmap has undefined content, and the glyph does not cover the corners.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return picture;
    }

    // Asked for device pixels on a dense screen: draw at that size rather
    // than blowing up the small picture.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal /*scale*/) override {
        return pixmap(size, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        return {designSize(glyph_)};
    }

    QString key() const override { return QStringLiteral("norvex.glyph"); }
    QIconEngine* clone() const override { return new GlyphEngine(glyph_); }

private:
    Glyph glyph_;
};

}  // namespace

// QIcon takes ownership of the engine, so nothing has to delete it here.
QIcon upgradeGlyph() { return QIcon(new GlyphEngine(Glyph::Upgrade)); }

QIcon exitGlyph() { return QIcon(new GlyphEngine(Glyph::Exit)); }

}  // namespace norvex
