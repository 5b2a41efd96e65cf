/*
 * Draws and drives the small widgets of the chute work page. Two of them work on a line field from
 * outside, one selecting its text on focus and one capitalising its input, while the others paint
 * themselves or cut their text to the room they have. The multi-line label relies on elideToLines
 * and runs it again on each new text and each resize.
 */
#include "ui/brete_work_widgets.h"

#include "config/bovira_theme.h"
#include "ui/widgets/snack_bar.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace bovira {

void showChuteMessage(QWidget *from, const QString &text)
{
    SnackBar::orOwn(from)->showMessage(text, kChuteMessageDuration, SnackBar::Arrival::Replacing);
}

void showChuteNotice(QWidget *from, const QString &text)
{
    SnackBar::orOwn(from)->showMessage(text, kChuteMessageDuration, SnackBar::Arrival::Standing);
}

void SelectAllOnFocus::install(QLineEdit *field)
{
    // Nobody keeps the pointer: the filter is a child of the field and is deleted with it.
    new SelectAllOnFocus(field);
}

SelectAllOnFocus::SelectAllOnFocus(QLineEdit *field)
    : QObject(field)
    , m_field(field)
{
    field->installEventFilter(this);
}

bool SelectAllOnFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_field)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        // A click places the cursor where it presses: the text is selected
        // once it is let go.
        m_clicked = static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
        if (!m_clicked)
            m_field->selectAll();
        break;
    case QEvent::MouseButtonRelease:
        // Only the click that brought the focus selects the text. A later click in the same field
        // finds m_clicked false and just places the cursor, so the text can still be corrected in
        // the middle.
        if (m_clicked && !m_field->hasSelectedText())
            m_field->selectAll();
        m_clicked = false;
        break;
    case QEvent::FocusOut:
        m_clicked = false;
        break;
    default:
        break;
    }
    // The events are only watched; the field still handles each of them itself.
    return false;
}

QValidator::State UpperCaseValidator::validate(QString &input, int &) const
{
    // The text is changed in place and then accepted whatever it holds, so this validator never
    // refuses a key.
    input = input.toUpper();
    return Acceptable;
}

ChuteBox::ChuteBox(const char *objectName)
{
    setObjectName(QLatin1String(objectName));
}

void ChuteBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QWidget *focus = QApplication::focusWidget();
    const bool focused = focus && isAncestorOf(focus);
    painter.setPen(QPen(focused ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this), focused ? 2.0 : 1.0));
    painter.setBrush(BoviraTheme::surfaceOf(this));
    // The 2-pixel pen is centred on the path. Drawn one pixel inside the edge it covers pixels 0
    // to 2, so the thicker outline is not clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
}

QString elideToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // Before the first layout there is no width to break at, so the text is returned whole.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last allowed line takes all the remaining text and elides it. With maxLines 2, the
        // first pass adds a wrapped line; the second finds one line, which equals 2 - 1, and cuts
        // the rest to the width.
        if (int(lines.size()) == maxLines - 1) {
            const QString rest = text.mid(line.textStart());
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

LinesLabel::LinesLabel(int maxLines)
    : m_maxLines(maxLines)
{
    setTextFormat(Qt::PlainText);
    // The text has no say in the label's width: the layout sets the width and the text is cut to
    // it, so a long name cannot widen the page.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void LinesLabel::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    relayout();
}

void LinesLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout();
}

void LinesLabel::relayout()
{
    const QString shown = elideToLines(m_full, font(), contentsRect().width(), m_maxLines);
    // Setting a text can start a new layout and so another resize; skipping an equal one keeps the
    // two from calling each other without end.
    if (shown != text())
        setText(shown);
}

PreviousAnimalTile::PreviousAnimalTile()
{
    setObjectName(QStringLiteral("prevAnimalTile"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Voltar ao animal anterior"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet(QStringLiteral("QPushButton { padding: 0px; }"));
}

void PreviousAnimalTile::paintEvent(QPaintEvent *event)
{
    // The base class paints the button itself, which has no text of its own; the arrow and words
    // go on top.
    QPushButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = BoviraTheme::onSurfaceOf(this);
    if (!isEnabled())
        ink.setAlphaF(0.35f);
    painter.setPen(ink);
    QFont arrow = font();
    arrow.setPixelSize(34);
    arrow.setBold(true);
    QFont small = font();
    small.setPixelSize(10);
    small.setBold(true);
    const int lineHeight = QFontMetrics(small).height();
    const int arrowHeight = QFontMetrics(arrow).height();
    const int total = arrowHeight + 3 * lineHeight;
    // Centres the arrow and its three lines as one block. With an arrow of 40, lines of 12 and a
    // height of 100, the total is 76 and the drawing starts at 12.
    int y = (height() - total) / 2;
    painter.setFont(arrow);
    painter.drawText(QRect(0, y, width(), arrowHeight), int(Qt::AlignCenter), QStringLiteral("‹"));
    y += arrowHeight;
    painter.setFont(small);
    for (const char *line : {"VOLTAR", "ANIMAL", "ANTERIOR"}) {
        painter.drawText(QRect(0, y, width(), lineHeight), int(Qt::AlignCenter), QLatin1String(line));
        y += lineHeight;
    }
}

} // namespace bovira
