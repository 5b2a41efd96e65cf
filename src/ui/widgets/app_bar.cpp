#include "ui/widgets/app_bar.h"

#include "ui/widgets/material_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace bovira {

QToolButton *makeBackButton()
{
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("backButton"));
    back->setProperty("variant", QStringLiteral("icon"));
    back->setAutoRaise(true);
    back->setIconSize(QSize(24, 24));
    back->setCursor(Qt::PointingHandCursor);
    back->setIcon(MaterialIcons::themedIcon(QStringLiteral("arrow_back"), ThemeColor::OnSurface));
    return back;
}

QFrame *makeAppBar(QToolButton *back, QLabel *title)
{
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setProperty("role", QStringLiteral("appBar"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(8);
    row->addWidget(back);
    row->addWidget(title, 1);
    return bar;
}

} // namespace bovira
