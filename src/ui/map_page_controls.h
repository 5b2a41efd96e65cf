#pragma once

#include <QFrame>
#include <QString>
#include <QToolButton>

class QMenu;

namespace bovira {

// The farm map's small controls, painted from the theme in force.

// A drop-down pill of the map toolbar: a rounded box (radius 16, at least
// 32 high) with its label in 12.5 px semi-bold and a drop-down arrow; plain
// on the theme's second surface, or highlighted in green with white text.
// A long label ends with an ellipsis when a maximum width is set.
class MapPillButton : public QToolButton
{
    Q_OBJECT
public:
    explicit MapPillButton(const char *objectName, QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    void setLabelPixelSize(double pixels);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    bool m_highlighted = false;
    double m_pixelSize = 12.5;
};

// A pill-shaped toggle: filled green while on, outlined while off.
class MapToggleChip : public QToolButton
{
    Q_OBJECT
public:
    explicit MapToggleChip(const char *objectName, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Text of at most two lines, right-aligned and cut with an ellipsis, in
// green on a box of the theme's selected background: the page header's
// stocking line.
class StockingLine : public QFrame
{
    Q_OBJECT
public:
    explicit StockingLine(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    // The lines as drawn in the current width.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont textFont() const;

    QString m_text;
};

// The two zoom buttons on a bordered card ("Aproximar", "Afastar").
class MapZoomControls : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kButtonSize = 44;

    explicit MapZoomControls(QWidget *parent = nullptr);

    QToolButton *zoomIn() const { return m_zoomIn; }
    QToolButton *zoomOut() const { return m_zoomOut; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *m_zoomIn;
    QToolButton *m_zoomOut;
};

} // namespace bovira
