/*
 * Builds the common pieces of a page and tags them with "card" or "role" properties rather than
 * colours, leaving the look to the theme's style sheet. The titles and descriptions start from
 * makeCaption(), while makeTextLabel() sets its own font.
 */
#include "ui/widgets/card.h"

#include "ui/widgets/caption.h"
#include "ui/widgets/wrapping_label.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace bovira {

Card::Card(const QMargins &padding, int spacing, QWidget *parent)
    : QFrame(parent)
    , m_content(new QVBoxLayout(this))
{
    markAsCard(this);
    m_content->setContentsMargins(padding);
    m_content->setSpacing(spacing);
}

void Card::markAsCard(QWidget *widget)
{
    widget->setProperty("card", true);
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    widget->setAttribute(Qt::WA_StyledBackground);
}

void setUpPaintedList(QListView *list)
{
    // The view measures one item and uses its size for the rest, so rows must not differ in
    // height.
    list->setUniformItemSizes(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    // Delivers mouse moves with no button held, which hover effects in painted rows depend on.
    list->setMouseTracking(true);
    list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QLabel *makeCardTitle(const QString &text)
{
    QLabel *label = makeCaption(text);
    label->setProperty("role", QStringLiteral("cardTitle"));
    return label;
}

QLabel *makeDescription(const QString &text)
{
    QLabel *label = makeCaption(text);
    label->setProperty("role", QStringLiteral("description"));
    return label;
}

QLabel *makeTextLabel(const QString &text, int pixelSize, int weight, const char *role)
{
    auto *label = new WrappingLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    // Without a role the property stays unset, and role-based theme rules do not match the label.
    if (role)
        label->setProperty("role", QLatin1String(role));
    return label;
}

QFrame *makeDivider()
{
    auto *line = new QFrame;
    line->setProperty("role", QStringLiteral("divider"));
    line->setFixedHeight(1);
    return line;
}

} // namespace bovira
