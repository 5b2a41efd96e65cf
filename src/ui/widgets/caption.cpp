/*
 * Makes a wrapping label fixed to plain text, so markup in it shows literally.
 */
#include "ui/widgets/caption.h"
#include "ui/widgets/wrapping_label.h"

#include <QLabel>

namespace bovira {

QLabel *makeCaption(const QString &text, QWidget *parent)
{
    auto *label = new WrappingLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace bovira
