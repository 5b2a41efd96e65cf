#include "ui/widgets/form_card.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace bovira {

void addFormCard(QVBoxLayout *pageLayout, QVBoxLayout *form, int maxWidth)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setMaximumWidth(maxWidth);
    form->setContentsMargins(24, 24, 24, 24);
    form->setSpacing(10);
    card->setLayout(form);

    auto *content = new QWidget;
    auto *centre = new QVBoxLayout(content);
    centre->addStretch();
    centre->addWidget(card, 0, Qt::AlignHCenter);
    centre->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    pageLayout->addWidget(scroll);
}

QLabel *makeTitleLabel(const QString &text)
{
    auto *title = new QLabel(text);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(22);
    title->setFont(font);
    return title;
}

} // namespace bovira
