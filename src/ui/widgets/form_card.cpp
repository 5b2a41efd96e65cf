#include "ui/widgets/form_card.h"

#include "ui/widgets/card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/wrapping_label.h"

#include <QAction>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace bovira {

QWidget *addFormCard(QVBoxLayout *pageLayout, QVBoxLayout *form, int maxWidth)
{
    // Built from the page down, each part in its place before the next goes
    // in: a widget that changes parent after it was styled is styled again,
    // with all it holds, and the form's fields go in only once.
    auto *scroll = new QScrollArea(pageLayout->parentWidget());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The fields take the keyboard; the scroll area itself is no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    pageLayout->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);

    // Stretches around the card rather than an alignment: an aligned widget
    // gets no height for its width, and wrapped text in it would be cut.
    auto *centre = new QVBoxLayout(content);
    auto *row = new QHBoxLayout;
    centre->addStretch();
    centre->addLayout(row);
    centre->addStretch();
    auto *card = new Card(QMargins(24, 24, 24, 24), 10, content);
    card->setMaximumWidth(maxWidth);
    row->addStretch();
    row->addWidget(card, 1);
    row->addStretch();

    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    card->content()->addLayout(form);
    return card;
}

QScrollArea *centredScroll(QWidget *content, int maxWidth, const char *objectName, bool takesFocus)
{
    QScrollArea *scroll = makeCentredScroll(objectName, takesFocus);
    setCentredContent(scroll, content, maxWidth);
    return scroll;
}

QScrollArea *makeCentredScroll(const char *objectName, bool takesFocus)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QLatin1String(objectName));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (!takesFocus)
        scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

void setCentredContent(QScrollArea *scroll, QWidget *content, int maxWidth)
{
    content->setMaximumWidth(maxWidth);
    // Stretches around the content rather than an alignment, so that its
    // wrapped texts get their height for the width they have. The scroll
    // area takes the row while it is empty: taking a full one, it would
    // work out the content's sizes at once, only to do it again when the
    // page is laid out.
    auto *centred = new QWidget;
    auto *row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(centred);
    row->addStretch();
    row->addWidget(content, 1);
    row->addStretch();
}

QWidget *labelledField(const QString &label, QWidget *control, QLabel *error)
{
    auto *box = new QWidget;
    box->setObjectName(control->objectName() + QStringLiteral("Field"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!label.isEmpty()) {
        QLabel *caption = makeCaption(label);
        caption->setBuddy(control);
        column->addWidget(caption);
    }
    column->addWidget(control);
    if (error)
        column->addWidget(error);
    column->setAlignment(Qt::AlignTop);
    return box;
}

QLabel *makeTitleLabel(const QString &text, QWidget *parent)
{
    auto *title = new WrappingLabel(text, parent);
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(22);
    title->setFont(font);
    return title;
}

QLabel *makeErrorLabel(const char *objectName, QWidget *parent)
{
    auto *label = new WrappingLabel({}, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText); // server texts are never markup
    label->setProperty("role", QStringLiteral("error"));
    label->hide();
    return label;
}

void showLine(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void showLine(QLabel *label, const std::optional<QString> &text)
{
    showLine(label, text.value_or(QString()));
}

QAction *addLeadingIcon(QLineEdit *edit, const QString &iconName)
{
    return edit->addAction(MaterialIcons::themedIcon(iconName, ThemeColor::Muted), QLineEdit::LeadingPosition);
}

QAction *addPasswordToggle(QLineEdit *edit)
{
    edit->setEchoMode(QLineEdit::Password);
    auto *toggle = edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    toggle->setObjectName(edit->objectName() + QStringLiteral("Visibility"));
    const auto render = [edit, toggle] {
        const bool hidden = edit->echoMode() == QLineEdit::Password;
        // An open eye while the text is hidden, a struck-through eye while shown.
        toggle->setIcon(MaterialIcons::themedIcon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                                  ThemeColor::Muted));
    };
    QObject::connect(toggle, &QAction::triggered, edit, [edit, render] {
        edit->setEchoMode(edit->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
        render();
    });
    render();
    return toggle;
}

QAction *addClearAction(QLineEdit *edit)
{
    auto *clear = edit->addAction(MaterialIcons::themedIcon(QStringLiteral("close"), ThemeColor::Muted),
                                  QLineEdit::TrailingPosition);
    clear->setObjectName(edit->objectName() + QStringLiteral("Clear"));
    clear->setToolTip(QStringLiteral("Limpar"));
    clear->setVisible(!edit->text().isEmpty());
    QObject::connect(edit, &QLineEdit::textChanged, clear,
                     [clear](const QString &text) { clear->setVisible(!text.isEmpty()); });
    QObject::connect(clear, &QAction::triggered, edit, [edit] {
        if (edit->text().isEmpty())
            return;
        edit->clear();
        Q_EMIT edit->textEdited(QString());
    });
    return clear;
}

} // namespace bovira
