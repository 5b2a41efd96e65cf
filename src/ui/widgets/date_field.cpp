#include "ui/widgets/date_field.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

namespace bovira {

DateField::DateField(const QDate &first, const QDate &last, QWidget *parent)
    : QDateEdit(parent)
    , m_first(first)
    , m_last(last)
    , m_opening(QDate::currentDate())
{
    setCalendarPopup(true);
    setDisplayFormat(kDisplayFormat);
    // Scrolling the page over the field does not change it.
    setFocusPolicy(Qt::StrongFocus);
    // The calendar is made when it first opens (see watchCalendar): it is a
    // large widget, whose first making loads the style's arrow images.
    connect(this, &QDateEdit::dateChanged, this, &DateField::onDateChanged);
    render();
}

void DateField::setHint(const QString &hint)
{
    m_hint = hint;
    render();
}

void DateField::setValueText(const QString &text)
{
    const QDate date = QDate::fromString(text.trimmed(), kDisplayFormat);
    m_hasDate = date.isValid();
    m_heldText = m_hasDate ? QString() : text;
    if (m_hasDate) {
        m_rendering = true;
        // The range first, so that the date is not pulled into it.
        setDateRange(std::min(m_first, date), std::max(m_last, date));
        setDate(date);
        m_rendering = false;
    }
    render();
}

QString DateField::valueText() const
{
    return m_hasDate ? date().toString(kDisplayFormat) : m_heldText;
}

QDate DateField::emptyMarker() const
{
    return m_first.addDays(-1);
}

void DateField::render()
{
    m_rendering = true;
    if (m_hasDate) {
        const QDate shown = date();
        setSpecialValueText(QString());
        setDateRange(std::min(m_first, shown), std::max(m_last, shown));
    } else {
        setDateRange(emptyMarker(), m_last);
        setDate(emptyMarker());
        // The minimum shows this text instead of its date.
        setSpecialValueText(m_heldText.isEmpty() ? (m_hint.isEmpty() ? QStringLiteral(" ") : m_hint) : m_heldText);
    }
    m_rendering = false;
}

void DateField::onDateChanged(const QDate &date)
{
    if (m_rendering || (!m_hasDate && date == emptyMarker()))
        return;
    m_hasDate = true;
    m_heldText.clear();
    render();
    Q_EMIT dateSet(date);
}

void DateField::watchCalendar()
{
    if (m_calendarWatched)
        return;
    m_calendarWatched = true;
    calendarWidget()->installEventFilter(this);
}

void DateField::mousePressEvent(QMouseEvent *event)
{
    watchCalendar();
    if (m_hasDate || event->button() != Qt::LeftButton) {
        QDateEdit::mousePressEvent(event);
        return;
    }
    // Nothing to edit yet: a press anywhere opens the calendar, as a press
    // on its button does.
    openCalendar(event);
}

void DateField::openCalendar(const QMouseEvent *press)
{
    const QRect button = buttonRect();
    const QPointF local(button.center());
    QMouseEvent onButton(QEvent::MouseButtonPress, local, press ? press->globalPosition() : mapToGlobal(local),
                         Qt::LeftButton, Qt::LeftButton, press ? press->modifiers() : Qt::NoModifier,
                         press ? press->pointingDevice() : QPointingDevice::primaryPointingDevice());
    QDateEdit::mousePressEvent(&onButton);
}

void DateField::keyPressEvent(QKeyEvent *event)
{
    watchCalendar();
    // Dates are chosen in the calendar, never typed: a key that would type,
    // erase or paste opens the calendar instead. Stepping a set date with
    // the arrow keys and moving between fields still work.
    const bool edits = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete
                       || event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)
                       || event->key() == Qt::Key_Space
                       || (!event->text().isEmpty() && event->text().at(0).isPrint()
                           && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)));
    if (!edits) {
        QDateEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (isEnabled() && !calendarWidget()->isVisible())
        openCalendar(nullptr);
}

QRect DateField::buttonRect() const
{
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.frame = true;
    option.subControls = QStyle::SC_All;
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
}

void DateField::paintEvent(QPaintEvent *event)
{
    QDateEdit::paintEvent(event);
    // The calendar button's icon, in place of the style's arrow.
    const QRect button = buttonRect();
    const int side = std::min({kIconSize, button.width(), button.height()});
    const QRect icon(button.center().x() - side / 2 + 1, button.center().y() - side / 2 + 1, side, side);
    QColor color = BoviraTheme::mutedOf(this);
    if (!isEnabled())
        color.setAlphaF(0.38f);
    QPainter painter(this);
    MaterialIcons::paint(painter, icon, QStringLiteral("event"), color);
}

bool DateField::eventFilter(QObject *watched, QEvent *event)
{
    // Without a date the calendar opens on the opening date's month, with
    // nothing chosen yet.
    if (event->type() == QEvent::Show && watched == calendarWidget()) {
        // The calendar speaks the interface language as it is now, even
        // when the field was made before the language was set.
        if (calendarWidget()->locale() != QLocale())
            calendarWidget()->setLocale(QLocale());
        if (!m_hasDate && m_opening.isValid())
            calendarWidget()->setCurrentPage(m_opening.year(), m_opening.month());
    }
    return QDateEdit::eventFilter(watched, event);
}

} // namespace bovira
