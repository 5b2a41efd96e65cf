/*
 * Reports a height that follows the content's own height for the offered width, so a parent layout
 * can give it just that much room.
 */
#include "ui/widgets/content_scroll_area.h"

namespace bovira {

ContentScrollArea::ContentScrollArea(int cap, QWidget *parent)
    : QScrollArea(parent)
    , m_cap(cap)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool ContentScrollArea::hasHeightForWidth() const
{
    return true;
}

int ContentScrollArea::heightForWidth(int width) const
{
    const QWidget *content = widget();
    if (!content)
        return 0;
    const int inner = width - 2 * frameWidth();
    const int height = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
    // The cap excludes the frame: with a 1-pixel frame, cap 400 and content 500, the result is
    // 402.
    return qMin(m_cap, height) + 2 * frameWidth();
}

} // namespace bovira
