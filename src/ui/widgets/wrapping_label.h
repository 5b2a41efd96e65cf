#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QSizePolicy>
#include <QString>

#include <array>

namespace bovira {

// A label that wraps its text onto as many lines as its width needs, and
// remembers the last heights it gave for a width. While a form of nested
// boxes is put together and laid out, its layouts ask each wrapped label
// for its height at the same few widths over and over; QLabel lays the
// text out afresh every time, and its smallest size each time a layout
// around it changes. A size is given again only while the text, font,
// margins, alignment and size policy it was worked out for are unchanged.
class WrappingLabel : public QLabel
{
public:
    explicit WrappingLabel(const QString &text = {}, QWidget *parent = nullptr);

    int heightForWidth(int width) const override;
    QSize minimumSizeHint() const override;

private:
    struct Measured
    {
        int width = -1;
        int height = 0;
    };

    // Forgets every size worked out when what they depend on has changed.
    void checkMeasure() const;

    mutable QString m_text;
    mutable QFont m_font;
    mutable QMargins m_margins;
    mutable int m_margin = 0;
    mutable int m_indent = 0;
    mutable Qt::Alignment m_alignment;
    mutable bool m_wordWrap = true;
    mutable QSizePolicy m_policy;
    mutable QSize m_minimum;
    mutable std::array<Measured, 4> m_measured{};
    mutable int m_nextSlot = 0;
};

} // namespace bovira
