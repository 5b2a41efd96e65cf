/*
 * Keeps a row of checkable buttons in step with one chosen value. A button's id in the group is
 * its index in the segment list, which is how a click finds its value. Clicks that change the
 * value are announced, while setValue() changes it silently. Each added segment has the end marks
 * worked out again for the style sheet.
 */
#include "ui/widgets/segmented_choice.h"

#include "ui/widgets/material_icons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace bovira {

SegmentedChoice::SegmentedChoice(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
    , m_layout(new QHBoxLayout(this))
{
    m_group->setExclusive(true);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // idClicked comes from clicks and not from setChecked(), so choosing a value in code does not
    // come back through onClicked().
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedChoice::onClicked);
}

void SegmentedChoice::addSegment(const QString &value, const QString &label, const QString &iconName)
{
    // Made without a parent: adding it to the layout below gives it to this widget, which then
    // owns it.
    auto *button = new QPushButton(label);
    button->setObjectName(QStringLiteral("segment_") + value);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setProperty("segment", true);
    if (!iconName.isEmpty()) {
        // In the text colour, and in white on the chosen segment.
        button->setIconSize(QSize(kIconSize, kIconSize));
        button->setIcon(MaterialIcons::themedIcon(iconName, ThemeColor::OnSurface, ThemeColor::OnPrimary));
    }
    // The id is taken before the segment is appended, so it equals the index the segment is about
    // to get: 0 for the first.
    m_group->addButton(button, int(m_segments.size()));
    m_layout->addWidget(button, 1);
    m_segments.append({value, button});
    // A value set before its segment existed takes effect here.
    if (value == m_value)
        button->setChecked(true);
    markEnds();
}

void SegmentedChoice::setSegmentLabel(const QString &value, const QString &label)
{
    if (QAbstractButton *button = segment(value))
        button->setText(label);
}

void SegmentedChoice::setValue(const QString &value)
{
    m_value = value;
    QAbstractButton *chosen = segment(value);
    if (chosen) {
        chosen->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; let go of it for a moment.
    m_group->setExclusive(false);
    for (const Segment &item : std::as_const(m_segments))
        item.button->setChecked(false);
    m_group->setExclusive(true);
}

QStringList SegmentedChoice::values() const
{
    QStringList list;
    for (const Segment &item : m_segments)
        list << item.value;
    return list;
}

QAbstractButton *SegmentedChoice::segment(const QString &value) const
{
    for (const Segment &item : m_segments) {
        if (item.value == value)
            return item.button;
    }
    return nullptr;
}

void SegmentedChoice::onClicked(int index)
{
    if (index < 0 || index >= m_segments.size())
        return;
    const QString chosen = m_segments.at(index).value;
    // A click on the segment already chosen arrives here too, and is not announced.
    if (chosen == m_value)
        return;
    // Stored before the signal, so that a slot calling value() reads the new choice.
    m_value = chosen;
    Q_EMIT valueChosen(chosen);
}

// Goes over the whole row, since a new segment changes its neighbour's mark: when a third joins
// "first" and "last", the second turns from "last" to "middle".
void SegmentedChoice::markEnds()
{
    const qsizetype count = m_segments.size();
    for (qsizetype i = 0; i < count; ++i) {
        QPushButton *button = m_segments.at(i).button;
        QString end = QStringLiteral("middle");
        if (count == 1)
            end = QStringLiteral("only");
        else if (i == 0)
            end = QStringLiteral("first");
        else if (i == count - 1)
            end = QStringLiteral("last");
        // Spares the segments whose mark stays the same a needless repolish.
        if (button->property("segmentEnd").toString() == end)
            continue;
        button->setProperty("segmentEnd", end);
        // The style sheet reads properties when it polishes.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
}

} // namespace bovira
