#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QPushButton;

namespace bovira {

// A row of joined segments of which exactly one is chosen (the theme or the
// visual-tag ear of the settings). Each segment has a value, a label and an
// optional Material icon; the chosen one is filled with the primary colour.
// The theme's style sheet colours the segments by their "segment" and
// "segmentEnd" properties.
class SegmentedChoice : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kIconSize = 16;

    explicit SegmentedChoice(QWidget *parent = nullptr);

    // Adds a segment at the end; its button is named "segment_" + value.
    void addSegment(const QString &value, const QString &label, const QString &iconName = {});
    void setSegmentLabel(const QString &value, const QString &label);
    // Chooses the segment with this value without announcing it; a value
    // that has no segment leaves none chosen.
    void setValue(const QString &value);
    // The chosen value, empty when none is chosen.
    QString value() const { return m_value; }

    QStringList values() const;
    QAbstractButton *segment(const QString &value) const;

Q_SIGNALS:
    // The user chose another segment.
    void valueChosen(const QString &value);

private:
    struct Segment
    {
        QString value;
        QPushButton *button;
    };

    void onClicked(int index);
    // Marks which segments have the rounded ends.
    void markEnds();

    QButtonGroup *m_group;
    QHBoxLayout *m_layout;
    QList<Segment> m_segments;
    QString m_value;
};

} // namespace bovira
