#include "ui/map_page_controls.h"

#include "config/bovira_theme.h"
#include "ui/widgets/material_icons.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace bovira {

namespace {

constexpr double kPillRadius = 16;
constexpr int kPillHeight = 32;
constexpr int kPillPadding = 12;
constexpr int kControlArrowSize = 18;

QFont pillFont(const QFont &base, double pixels)
{
    QFont font = base;
    font.setPixelSize(int(std::round(pixels)));
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// ---------------------------------------------------------------- pill

MapPillButton::MapPillButton(const char *objectName, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QLatin1String(objectName));
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MapPillButton::setLabel(const QString &label)
{
    m_label = label;
    setText(label);
    setAccessibleName(label);
    updateGeometry();
    update();
}

void MapPillButton::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

void MapPillButton::setLabelPixelSize(double pixels)
{
    m_pixelSize = pixels;
    updateGeometry();
    update();
}

QSize MapPillButton::sizeHint() const
{
    const QFontMetricsF metrics(pillFont(font(), m_pixelSize));
    const int width = int(std::ceil(metrics.horizontalAdvance(m_label))) + 2 * kPillPadding + kControlArrowSize;
    return {std::min(width, maximumWidth()), kPillHeight};
}

QSize MapPillButton::minimumSizeHint() const
{
    return {2 * kPillPadding + kControlArrowSize + 24, kPillHeight};
}

void MapPillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = m_highlighted ? BoviraTheme::kPrimary : BoviraTheme::surface2Of(this);
    const QColor border = m_highlighted ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this);
    QColor text = m_highlighted ? QColor(Qt::white) : BoviraTheme::onSurfaceOf(this);
    const QColor arrow = m_highlighted ? QColor(Qt::white) : BoviraTheme::mutedOf(this);
    if (!isEnabled())
        text = BoviraTheme::mutedOf(this);
    if (underMouse() && isEnabled())
        fill = fill.darker(m_highlighted ? 110 : 104);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    const double radius = std::min(kPillRadius, box.height() / 2);
    painter.drawRoundedRect(box, radius, radius);
    const QFont font = pillFont(this->font(), m_pixelSize);
    painter.setFont(font);
    painter.setPen(text);
    const QRectF label(kPillPadding, 0, width() - 2 * kPillPadding - kControlArrowSize + 4, height());
    painter.drawText(label, int(Qt::AlignLeft | Qt::AlignVCenter),
                     QFontMetricsF(font).elidedText(m_label, Qt::ElideRight, label.width()));
    const QRect arrowBox(width() - kPillPadding - kControlArrowSize + 6, (height() - kControlArrowSize) / 2, kControlArrowSize, kControlArrowSize);
    MaterialIcons::paint(painter, arrowBox, QStringLiteral("arrow_drop_down"), arrow);
}

// ---------------------------------------------------------------- chip

MapToggleChip::MapToggleChip(const char *objectName, QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QLatin1String(objectName));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize MapToggleChip::sizeHint() const
{
    const QFontMetricsF metrics(pillFont(font(), 12.5));
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 2 * kPillPadding, kPillHeight};
}

void MapToggleChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = isChecked();
    painter.setPen(QPen(on ? BoviraTheme::kPrimary : BoviraTheme::borderOf(this), 1));
    painter.setBrush(on ? BoviraTheme::kPrimary : BoviraTheme::surface2Of(this));
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setFont(pillFont(font(), 12.5));
    painter.setPen(on ? QColor(Qt::white) : BoviraTheme::onSurfaceOf(this));
    painter.drawText(box, int(Qt::AlignCenter), text());
}

// ---------------------------------------------------------------- stocking line

StockingLine::StockingLine(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("stockingLine"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QFont StockingLine::textFont() const
{
    QFont font = this->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

void StockingLine::setText(const QString &text)
{
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

QStringList StockingLine::shownLines() const
{
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    const double width = std::max(10, this->width() - 16);
    QTextLayout layout(m_text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line takes the rest, cut with an ellipsis.
            lines << metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QSize StockingLine::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 16, int(std::ceil(metrics.lineSpacing() * 2)) + 10};
}

QSize StockingLine::minimumSizeHint() const
{
    const QFontMetricsF metrics(textFont());
    return {80, int(std::ceil(metrics.lineSpacing())) + 10};
}

void StockingLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BoviraTheme::borderOf(this), 1));
    painter.setBrush(BoviraTheme::railSelectedBgOf(this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QFont font = textFont();
    painter.setFont(font);
    painter.setPen(BoviraTheme::kPrimary);
    const QStringList lines = shownLines();
    const double spacing = QFontMetricsF(font).lineSpacing();
    double top = (height() - spacing * lines.size()) / 2;
    for (const QString &line : lines) {
        painter.drawText(QRectF(8, top, width() - 16, spacing), int(Qt::AlignRight | Qt::AlignVCenter), line);
        top += spacing;
    }
}

// ---------------------------------------------------------------- zoom

MapZoomControls::MapZoomControls(QWidget *parent)
    : QFrame(parent)
    , m_zoomIn(new QToolButton)
    , m_zoomOut(new QToolButton)
{
    setObjectName(QStringLiteral("zoomControls"));
    const auto setUp = [](QToolButton *button, const char *name, const QString &icon, const QString &tip) {
        button->setObjectName(QLatin1String(name));
        button->setProperty("variant", QStringLiteral("icon"));
        button->setAutoRaise(true);
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setIconSize(QSize(22, 22));
        button->setIcon(MaterialIcons::themedIcon(icon, ThemeColor::OnSurface));
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setCursor(Qt::PointingHandCursor);
    };
    setUp(m_zoomIn, "zoomIn", QStringLiteral("add"), QStringLiteral("Aproximar"));
    setUp(m_zoomOut, "zoomOut", QStringLiteral("remove"), QStringLiteral("Afastar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    column->addWidget(m_zoomIn);
    column->addWidget(m_zoomOut);
    setFixedSize(kButtonSize + 4, 2 * kButtonSize + 4);
}

void MapZoomControls::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(BoviraTheme::borderOf(this), 1));
    painter.setBrush(BoviraTheme::surfaceOf(this));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.drawLine(QPointF(6, height() / 2.0), QPointF(width() - 6, height() / 2.0));
}

} // namespace bovira
