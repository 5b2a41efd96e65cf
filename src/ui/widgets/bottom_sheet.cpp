/*
 * Fits a window-modal dialog to the bottom edge of its page's window, measuring afresh each time
 * it is shown. One flag decides both ways out, since reject() and the window's close event each
 * test it.
 */
#include "ui/widgets/bottom_sheet.h"

#include <QCloseEvent>
#include <QLayout>
#include <QScreen>

namespace bovira {

BottomSheet::BottomSheet(QWidget *parent, int maxWidth)
    : QDialog(parent)
    , m_maxWidth(maxWidth)
{
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);
}

void BottomSheet::setDismissible(bool dismissible)
{
    m_dismissible = dismissible;
}

void BottomSheet::reject()
{
    if (m_dismissible)
        QDialog::reject();
}

void BottomSheet::closeEvent(QCloseEvent *event)
{
    if (!m_dismissible) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void BottomSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    place();
}

void BottomSheet::place()
{
    const QWidget *host = parentWidget() ? parentWidget()->window() : nullptr;
    // Both rectangles are in screen coordinates, which move() needs for a top-level dialog.
    const QRect area = host ? host->geometry() : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isEmpty())
        return;
    const int width = qMin(m_maxWidth, area.width());
    int height = sizeHint().height();
    // Wrapped text grows taller as the sheet narrows, so sizeHint() alone could cut it off.
    if (layout() && layout()->hasHeightForWidth())
        height = layout()->totalHeightForWidth(width);
    // The inner qMax keeps the upper bound from falling below the minimum height in a very short
    // window.
    height = qBound(minimumHeight(), height, qMax(minimumHeight(), area.height()));
    resize(width, height);
    // With an area 1000 wide at x 100 and a sheet of 560, x is 100 + 220 = 320.
    move(area.x() + (area.width() - width) / 2, qMax(area.y(), area.y() + area.height() - this->height()));
}

} // namespace bovira
