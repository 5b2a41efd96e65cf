#include "ui/widgets/card.h"

#include "ui/widgets/form_card.h"

#include <QLabel>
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
    widget->setAttribute(Qt::WA_StyledBackground);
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

} // namespace bovira
