#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace bovira {

// A small circular progress indicator that turns while it is shown.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(int diameter = 18, QWidget *parent = nullptr);

    // The arc's colour; the theme's primary colour unless set.
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QColor m_color;
    QTimer m_timer;
};

} // namespace bovira
