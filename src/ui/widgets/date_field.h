#pragma once

#include <QDate>
#include <QDateEdit>
#include <QString>

namespace bovira {

// A date edited as "dd/MM/yyyy" with the calendar popup, within an offered
// range, that can also stand empty (showing its hint) or hold a text that
// names no date (shown and given back unchanged) until the user sets a date.
// A date outside the offered range stays as it is: the range is widened to
// hold it. Once a date is set it cannot be emptied again. Dates are picked
// in the calendar: keys that would type into the field open it instead.
class DateField : public QDateEdit
{
    Q_OBJECT
public:
    static inline const QString kDisplayFormat = QStringLiteral("dd/MM/yyyy");
    static constexpr int kIconSize = 18;

    DateField(const QDate &first, const QDate &last, QWidget *parent = nullptr);

    // Shown while the field is empty.
    void setHint(const QString &hint);
    // Where the calendar opens while the field holds no date.
    void setOpeningDate(const QDate &date) { m_opening = date; }

    // Empty text empties the field; "dd/MM/yyyy" of a real day sets that
    // date; any other text is held and shown as it is.
    void setValueText(const QString &text);
    // The date as "dd/MM/yyyy" once set, else the text held (empty when none).
    QString valueText() const;
    bool hasDate() const { return m_hasDate; }

    QDate firstOffered() const { return m_first; }
    QDate lastOffered() const { return m_last; }

Q_SIGNALS:
    // The user set a date.
    void dateSet(const QDate &date);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The range and what shows, from the state: with no date the day before
    // the range stands for "empty" and shows the hint or the held text.
    void render();
    void onDateChanged(const QDate &date);
    QDate emptyMarker() const;
    // Where the calendar button is.
    QRect buttonRect() const;
    // Opens the calendar as a press on its button does.
    void openCalendar(const QMouseEvent *press);
    // Makes the calendar, on the first press or key that may open it, and
    // watches it open.
    void watchCalendar();

    QDate m_first;
    QDate m_last;
    QDate m_opening;
    QString m_hint;
    QString m_heldText;
    bool m_hasDate = false;
    bool m_rendering = false;
    bool m_calendarWatched = false;
};

} // namespace bovira
