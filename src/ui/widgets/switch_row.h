#pragma once

#include <QCheckBox>
#include <QWidget>

class QLabel;

namespace bovira {

// A check box drawn as an on/off switch: a rounded track with a knob, in
// the colours of the theme in force when it is painted.
class SwitchBox : public QCheckBox
{
    Q_OBJECT
public:
    explicit SwitchBox(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool hitButton(const QPoint &pos) const override;
    void paintEvent(QPaintEvent *event) override;
};

// A line of a settings list: a title with a smaller description under it,
// and a switch at the end. The switch is named `switchName` and the row
// `switchName` + "Row".
class SwitchRow : public QWidget
{
    Q_OBJECT
public:
    explicit SwitchRow(const QString &switchName, const QString &title = {}, const QString &description = {},
                       QWidget *parent = nullptr);

    SwitchBox *toggle() const { return m_toggle; }
    QLabel *title() const { return m_title; }
    QLabel *description() const { return m_description; }

private:
    SwitchBox *m_toggle;
    QLabel *m_title;
    QLabel *m_description;
};

} // namespace bovira
