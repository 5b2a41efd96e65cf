#include "ui/widgets/segmented_choice.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace bovira {

namespace {

constexpr int kRadius = 10;

// An icon drawn in the unselected text colour, and in white while checked.
QIcon segmentIcon(const QString &name, const QColor &normal)
{
    QIcon icon;
    const QSize size(SegmentedChoice::kIconSize, SegmentedChoice::kIconSize);
    icon.addPixmap(MaterialIcons::icon(name, normal, SegmentedChoice::kIconSize).pixmap(size), QIcon::Normal,
                   QIcon::Off);
    icon.addPixmap(MaterialIcons::icon(name, BoviraTheme::kOnPrimary, SegmentedChoice::kIconSize).pixmap(size),
                   QIcon::Normal, QIcon::On);
    return icon;
}

QString cssColor(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

} // namespace

SegmentedChoice::SegmentedChoice(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
    , m_layout(new QHBoxLayout(this))
{
    m_group->setExclusive(true);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedChoice::onClicked);
}

void SegmentedChoice::addSegment(const QString &value, const QString &label, const QString &iconName)
{
    auto *button = new QPushButton(label);
    button->setObjectName(QStringLiteral("segment_") + value);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (!iconName.isEmpty())
        button->setIconSize(QSize(kIconSize, kIconSize));
    m_group->addButton(button, int(m_segments.size()));
    m_layout->addWidget(button, 1);
    m_segments.append({value, iconName, button});
    if (value == m_value)
        button->setChecked(true);
    restyle();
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
    if (chosen == m_value)
        return;
    m_value = chosen;
    Q_EMIT valueChosen(chosen);
}

void SegmentedChoice::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_restyling && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        restyle();
}

void SegmentedChoice::restyle()
{
    const QColor onSurface = BoviraTheme::onSurfaceOf(this);
    const QString radius = QString::number(kRadius) + QStringLiteral("px");
    QString sheet;
    sheet += QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 0px;"
                            " padding: 8px 12px; }\n")
                 .arg(cssColor(BoviraTheme::surface2Of(this)), cssColor(onSurface),
                      cssColor(BoviraTheme::borderOf(this)));
    sheet += QStringLiteral("QPushButton:checked { background: %1; color: %2; border-color: %1; }\n")
                 .arg(cssColor(BoviraTheme::kPrimary), cssColor(BoviraTheme::kOnPrimary));
    sheet += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(cssColor(BoviraTheme::mutedOf(this)));
    sheet += QStringLiteral("QPushButton[segmentEnd=\"first\"], QPushButton[segmentEnd=\"only\"] {"
                            " border-top-left-radius: %1; border-bottom-left-radius: %1; }\n")
                 .arg(radius);
    sheet += QStringLiteral("QPushButton[segmentEnd=\"last\"], QPushButton[segmentEnd=\"only\"] {"
                            " border-top-right-radius: %1; border-bottom-right-radius: %1; }\n")
                 .arg(radius);
    // Neighbours share one line between them.
    sheet += QStringLiteral("QPushButton[segmentEnd=\"middle\"], QPushButton[segmentEnd=\"last\"] {"
                            " border-left: none; }\n");

    const qsizetype count = m_segments.size();
    for (qsizetype i = 0; i < count; ++i) {
        const Segment &item = m_segments.at(i);
        QString end = QStringLiteral("middle");
        if (count == 1)
            end = QStringLiteral("only");
        else if (i == 0)
            end = QStringLiteral("first");
        else if (i == count - 1)
            end = QStringLiteral("last");
        item.button->setProperty("segmentEnd", end);
        if (!item.iconName.isEmpty())
            item.button->setIcon(segmentIcon(item.iconName, onSurface));
    }
    // A new sheet polishes every segment again; with the same sheet, the
    // segments are polished again for their (maybe new) ends.
    m_restyling = true;
    if (sheet != styleSheet()) {
        setStyleSheet(sheet);
    } else {
        for (const Segment &item : std::as_const(m_segments)) {
            item.button->style()->unpolish(item.button);
            item.button->style()->polish(item.button);
        }
    }
    m_restyling = false;
}

} // namespace bovira
