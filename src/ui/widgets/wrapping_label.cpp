/*
 * Answers size questions from remembered results and lets QLabel measure only what is missing,
 * after checkMeasure() has dropped outdated ones.
 */
#include "ui/widgets/wrapping_label.h"

namespace bovira {

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setWordWrap(true);
}

void WrappingLabel::checkMeasure() const
{
    // Compared at each question, because QLabel's setters are not virtual and cannot report a
    // change.
    if (m_text == text() && m_font == font() && m_margins == contentsMargins() && m_margin == margin()
        && m_indent == indent() && m_alignment == alignment() && m_wordWrap == wordWrap()
        && m_policy == sizePolicy())
        return;
    m_text = text();
    m_font = font();
    m_margins = contentsMargins();
    m_margin = margin();
    m_indent = indent();
    m_alignment = alignment();
    m_wordWrap = wordWrap();
    m_policy = sizePolicy();
    m_measured.fill(Measured{});
    m_nextSlot = 0;
    // An invalid size marks the minimum as not yet measured.
    m_minimum = QSize();
}

QSize WrappingLabel::minimumSizeHint() const
{
    checkMeasure();
    if (!m_minimum.isValid())
        m_minimum = QLabel::minimumSizeHint();
    return m_minimum;
}

int WrappingLabel::heightForWidth(int width) const
{
    checkMeasure();
    for (const Measured &measured : m_measured) {
        if (measured.width == width)
            return measured.height;
    }
    const int height = QLabel::heightForWidth(width);
    m_measured[size_t(m_nextSlot)] = Measured{width, height};
    // The slots are reused in turn: a fifth width replaces the first.
    m_nextSlot = (m_nextSlot + 1) % int(m_measured.size());
    return height;
}

} // namespace bovira
