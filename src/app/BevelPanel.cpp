/*
 * Draws up to two one-pixel bevels around a label. The constructor reserves their width as
 * margins, and painting lays them over the finished label from the outside in.
 */
#include "app/BevelPanel.h"

#include <QPainter>
#include <qdrawutil.h>

namespace norvex {
namespace {

int widthOf(BevelPanel::Bevel bevel) { return bevel == BevelPanel::Bevel::None ? 0 : 1; }

}  // namespace

BevelPanel::BevelPanel(Bevel outer, Bevel inner, QWidget* parent)
    : QLabel(parent), outer_(outer), inner_(inner) {
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // Raised outside and none inside gives 1 + 0 = 1 pixel on each side.
    const int border = widthOf(outer) + widthOf(inner);
    setContentsMargins(border, border, border, border);
}

void BevelPanel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    QRect box = rect();
    for (const Bevel bevel : {outer_, inner_}) {
        if (bevel == Bevel::None) {
            continue;
        }
        qDrawShadePanel(&painter, box, palette(), bevel == Bevel::Lowered, 1);
        // Only a drawn bevel moves the box inwards, so an inner one without an outer sits at the
        // very edge.
        box.adjust(1, 1, -1, -1);
    }
}

}  // namespace norvex
