#pragma once

#include "data/brete/separation_types.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace bovira {

// The colour a separation group is drawn in: its own, else its number's
// palette colour.
QColor sepGroupColor(const brete::SepGroup &group);

// A separation group's badge: a small square tinted and outlined in the
// group's colour with its number in that colour. Hidden without a group.
class SepGroupBadge : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSize = 26;

    explicit SepGroupBadge(std::optional<brete::SepGroup> group = std::nullopt, QWidget *parent = nullptr);

    void setGroup(std::optional<brete::SepGroup> group);
    const std::optional<brete::SepGroup> &group() const { return m_group; }
    // The colour it is drawn in.
    QColor color() const;

    QSize sizeHint() const override { return QSize(kSize, kSize); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<brete::SepGroup> m_group;
};

} // namespace bovira
