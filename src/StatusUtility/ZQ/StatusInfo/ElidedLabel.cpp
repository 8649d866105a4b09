/*
 * Keeps the whole text and works out the cut one again on every set and every resize; the
 * zero-width hints leave the label's width to the layout alone.
 */
#include "ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace statusinfo {

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    Elide();
}

QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Elide();
}

void ElidedLabel::Elide() {
    const int room = contentsRect().width() - 2 * margin();
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, room);
    if (text() != shown) setText(shown);
    // The tooltip is cleared when the whole text fits, so only a cut text carries one.
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace statusinfo
