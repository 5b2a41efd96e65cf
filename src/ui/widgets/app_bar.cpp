/*
 * Builds the top bar of a page and ties Esc to its back button. The key goes through the button's
 * own click(), so whatever is connected to the button handles both ways of leaving. The bar's
 * layout takes over the button and title passed in, while the Esc watcher belongs to the page.
 */
#include "ui/widgets/app_bar.h"

#include "ui/widgets/material_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

namespace bovira {

namespace {

// Watches a page for an Esc that no control inside it took.
class EscapeToBack : public QObject
{
public:
    EscapeToBack(QWidget *page, QAbstractButton *back)
        : QObject(page)
        , m_back(back)
    {
        // Qt offers a key to the focused widget first and passes it up to the parents only if
        // ignored, so filtering the page alone leaves Esc to inner controls.
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag tells only where the key sits, so it is dropped; Shift+Esc or Ctrl+Esc
        // still pass through.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() != Qt::Key_Escape || modifiers != Qt::NoModifier || !m_back || !m_back->isVisible()
            || !m_back->isEnabled())
            return QObject::eventFilter(watched, event);
        key->accept();
        m_back->click();
        return true;
    }

private:
    // Becomes null if the button is deleted before the page, and Esc then passes on unhandled.
    QPointer<QAbstractButton> m_back;
};

} // namespace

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

void leaveOnEscape(QWidget *page, QAbstractButton *back)
{
    // Not leaked: the page is its parent and deletes it.
    new EscapeToBack(page, back);
}

} // namespace bovira
