// A one-line label for values of any length (a serial number, a firmware
// version): a text wider than the label is cut at the end on a character
// boundary and marked with an ellipsis, and the whole text is its tooltip.
// The text never widens the window.
#pragma once

#include <QLabel>
#include <QString>

namespace statusinfo {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    // Shows `text` whole when it fits, else cut to fit.
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    // One line high, and no wider than the layout makes it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    QString full_;
};

}  // namespace statusinfo
