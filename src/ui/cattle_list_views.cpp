#include "ui/cattle_list_views.h"

#include "config/bovira_theme.h"
#include "ui/cattle_list_model.h"
#include "ui/widgets/material_icons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>

namespace bovira {

namespace {

constexpr int kCellInset = 8;
constexpr int kCheckSize = 18;
constexpr int kPendingIconSize = 16;
// Shares of the flexible columns, from the uid to the parents.
constexpr int kShares[] = {2, 1, 1, 1, 1, 1, 1, 2, 1, 1};
constexpr int kShareTotal = 12;

// The background of a row: the surface, or a 12 % wash of the primary
// colour over it when the animal is selected.
QColor rowBackground(bool selected)
{
    const QColor surface = BoviraTheme::color(ThemeColor::Surface);
    if (!selected)
        return surface;
    const QColor primary = BoviraTheme::kPrimary;
    const double a = 0.12;
    return QColor::fromRgbF(float(surface.redF() * (1 - a) + primary.redF() * a),
                            float(surface.greenF() * (1 - a) + primary.greenF() * a),
                            float(surface.blueF() * (1 - a) + primary.blueF() * a));
}

// A check box: a rounded square outlined in the muted colour, or filled
// with the primary colour and a white tick.
void paintCheck(QPainter &painter, const QRect &box, bool checked)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square = QRectF(box).adjusted(1, 1, -1, -1);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(BoviraTheme::kPrimary);
        painter.drawRoundedRect(square, 3, 3);
        QPen tick(BoviraTheme::kOnPrimary, 2.0);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        const double w = square.width();
        QPainterPath path;
        path.moveTo(square.left() + w * 0.22, square.top() + w * 0.52);
        path.lineTo(square.left() + w * 0.42, square.top() + w * 0.72);
        path.lineTo(square.left() + w * 0.78, square.top() + w * 0.30);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    } else {
        painter.setPen(QPen(BoviraTheme::color(ThemeColor::Muted), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(square, 3, 3);
    }
    painter.restore();
}

QRect centredSquare(const QRect &area, int size)
{
    return {area.x() + (area.width() - size) / 2, area.y() + (area.height() - size) / 2, size, size};
}

// Plain clicks and Space toggle; Shift extends as an extended list does;
// nothing else changes the selection (so the arrow keys only move).
QItemSelectionModel::SelectionFlags herdSelectionCommand(const QEvent *event,
                                                         QItemSelectionModel::SelectionFlags extended)
{
    if (!event)
        return QItemSelectionModel::NoUpdate;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            return QItemSelectionModel::NoUpdate;
        if (mouse->modifiers() & Qt::ShiftModifier)
            return extended;
        return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
    }
    case QEvent::KeyPress: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Select)
            return QItemSelectionModel::Toggle | QItemSelectionModel::Rows;
        if (key->modifiers() & Qt::ShiftModifier)
            return extended;
        return QItemSelectionModel::NoUpdate;
    }
    default:
        return QItemSelectionModel::NoUpdate;
    }
}

QFont withWeight(QFont font, QFont::Weight weight, int pixelSize = 0)
{
    font.setWeight(weight);
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    return font;
}

QFont linkFont(const QFont &base, int pixelSize = 0)
{
    QFont font = withWeight(base, QFont::DemiBold, pixelSize);
    font.setUnderline(true);
    return font;
}

void paintRowFrame(QPainter &painter, const QRect &rect, bool selected)
{
    painter.fillRect(rect, rowBackground(selected));
    painter.setPen(BoviraTheme::color(ThemeColor::Border));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
}

} // namespace

// --- table ---------------------------------------------------------------

CattleTableView::CattleTableView(QWidget *parent)
    : QTableView(parent)
{
    setHorizontalHeader(new CattleTableHeader(this));
    setItemDelegate(new CattleTableDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setFixedHeight(38);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == CattleListModel::CheckColumn)
            Q_EMIT allShownToggled();
    });
}

int CattleTableView::layoutWidth(int available)
{
    return available < kNarrowBelow ? kNarrowWidth : available;
}

void CattleTableView::layoutColumns()
{
    if (!model())
        return;
    const int total = layoutWidth(viewport()->width());
    const int flexible = total - kCheckWidth - kPendingWidth;
    horizontalHeader()->resizeSection(CattleListModel::CheckColumn, kCheckWidth);
    int used = 0;
    for (int i = 0; i < int(std::size(kShares)); ++i) {
        const int column = CattleListModel::UidColumn + i;
        const bool last = column == CattleListModel::ParentsColumn;
        const int width = last ? flexible - used : int(std::lround(double(flexible) * kShares[i] / kShareTotal));
        horizontalHeader()->resizeSection(column, width);
        used += width;
    }
    horizontalHeader()->resizeSection(CattleListModel::PendingColumn, kPendingWidth);
}

QRect CattleTableView::uidLinkRect(const QModelIndex &index) const
{
    const QModelIndex cell = index.siblingAtColumn(CattleListModel::UidColumn);
    return CattleTableDelegate::uidLinkRect(visualRect(cell), cell.data(CattleListModel::UidRole).toString(), font());
}

QItemSelectionModel::SelectionFlags CattleTableView::selectionCommand(const QModelIndex &index,
                                                                      const QEvent *event) const
{
    return herdSelectionCommand(event, QTableView::selectionCommand(index, event));
}

void CattleTableView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && !(event->modifiers() & Qt::ShiftModifier)
        && uidLinkRect(index).contains(event->position().toPoint())) {
        Q_EMIT recordRequested(index.data(CattleListModel::IdRole).toString());
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void CattleTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        Q_EMIT recordRequested(index.data(CattleListModel::IdRole).toString());
        event->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void CattleTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    layoutColumns();
}

CattleTableHeader::CattleTableHeader(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("cattleTableHeader"));
    setProperty("role", QStringLiteral("listHeader"));
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CattleTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    QHeaderView::paintSection(painter, rect, logicalIndex);
    if (logicalIndex != CattleListModel::CheckColumn || !model())
        return;
    const bool all = model()->headerData(logicalIndex, Qt::Horizontal, Qt::CheckStateRole).toInt() == Qt::Checked;
    paintCheck(*painter, centredSquare(rect, kCheckSize), all);
}

QRect CattleTableDelegate::uidLinkRect(const QRect &cell, const QString &uid, const QFont &font)
{
    const QRect text = cell.adjusted(kCellInset, 0, -kCellInset, 0);
    const int width = std::min(QFontMetrics(linkFont(font)).horizontalAdvance(uid), text.width());
    const int height = QFontMetrics(linkFont(font)).height();
    return {text.x(), text.y() + (text.height() - height) / 2, width, height};
}

void CattleTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const bool selected = index.data(CattleListModel::SelectedRole).toBool();
    paintRowFrame(*painter, option.rect, selected);
    const QRect text = option.rect.adjusted(kCellInset, 0, -kCellInset, -1);
    const int align = int(Qt::AlignVCenter | Qt::AlignLeft);
    QFont font = option.font;
    QColor color = BoviraTheme::color(ThemeColor::OnSurface);
    switch (index.column()) {
    case CattleListModel::CheckColumn:
        paintCheck(*painter, centredSquare(option.rect, kCheckSize), selected);
        painter->restore();
        return;
    case CattleListModel::PendingColumn:
        if (index.data(CattleListModel::DirtyRole).toBool())
            MaterialIcons::paint(*painter, centredSquare(option.rect, kPendingIconSize), QStringLiteral("cloud_off"),
                                 BoviraTheme::kPendingMark);
        painter->restore();
        return;
    case CattleListModel::UidColumn:
        font = linkFont(font);
        color = BoviraTheme::kPrimary;
        break;
    case CattleListModel::WeightColumn:
        font = withWeight(font, QFont::DemiBold);
        break;
    case CattleListModel::LotColumn:
        if (index.data(CattleListModel::DefaultLotRole).toBool()) {
            color = BoviraTheme::color(ThemeColor::Muted);
        } else {
            QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            mono.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() : 13);
            font = mono;
        }
        break;
    default:
        break;
    }
    painter->setFont(font);
    painter->setPen(color);
    const QString shown = QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, text.width());
    painter->drawText(text, align, shown);
    painter->restore();
}

QSize CattleTableDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index)
    return {option.rect.width(), CattleTableView::kRowHeight};
}

// --- cards ---------------------------------------------------------------

CattleCardView::CattleCardView(QWidget *parent)
    : QListView(parent)
{
    setItemDelegate(new CattleCardDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        if (m_pressed.isValid())
            Q_EMIT recordRequested(m_pressed.data(CattleListModel::IdRole).toString());
        m_pressed = QPersistentModelIndex();
    });
}

QItemSelectionModel::SelectionFlags CattleCardView::selectionCommand(const QModelIndex &index,
                                                                     const QEvent *event) const
{
    return herdSelectionCommand(event, QListView::selectionCommand(index, event));
}

void CattleCardView::mousePressEvent(QMouseEvent *event)
{
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (event->button() == Qt::LeftButton && index.isValid() && !(event->modifiers() & Qt::ShiftModifier)) {
        const QRect card = visualRect(index);
        const QString uid = index.data(CattleListModel::UidRole).toString();
        if (CattleCardDelegate::chevronRect(card).contains(position)
            || CattleCardDelegate::uidRect(card, uid, font()).contains(position)) {
            Q_EMIT recordRequested(index.data(CattleListModel::IdRole).toString());
            event->accept();
            return;
        }
        m_pressed = index;
        m_pressPosition = position;
        m_longPress.start();
    }
    QListView::mousePressEvent(event);
}

void CattleCardView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_longPress.isActive()
        && (event->position().toPoint() - m_pressPosition).manhattanLength() > QApplication::startDragDistance())
        m_longPress.stop();
    QListView::mouseMoveEvent(event);
}

void CattleCardView::mouseReleaseEvent(QMouseEvent *event)
{
    m_longPress.stop();
    m_pressed = QPersistentModelIndex();
    QListView::mouseReleaseEvent(event);
}

QRect CattleCardDelegate::checkRect(const QRect &card)
{
    return {card.x() + 16, card.y() + (card.height() - kCheckSize) / 2, kCheckSize, kCheckSize};
}

QRect CattleCardDelegate::chevronRect(const QRect &card)
{
    const int size = 40;
    return {card.right() - 8 - size, card.y() + (card.height() - size) / 2, size, size};
}

QRect CattleCardDelegate::uidRect(const QRect &card, const QString &uid, const QFont &font)
{
    const QFont link = linkFont(font, 16);
    const QFontMetrics metrics(link);
    const int left = card.x() + 50;
    const int maxWidth = chevronRect(card).left() - 8 - left - kPendingIconSize - 6;
    return {left, card.y() + 12, std::min(metrics.horizontalAdvance(uid), std::max(0, maxWidth)), metrics.height()};
}

void CattleCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const QRect card = option.rect;
    const bool selected = index.data(CattleListModel::SelectedRole).toBool();
    paintRowFrame(*painter, card, selected);
    paintCheck(*painter, checkRect(card), selected);

    const QRect chevron = chevronRect(card);
    MaterialIcons::paint(*painter, centredSquare(chevron, 24), QStringLiteral("chevron_right"),
                         BoviraTheme::color(ThemeColor::Muted));

    // The uid as a link, the pending mark after it.
    const QString uid = index.data(CattleListModel::UidRole).toString();
    const QRect uidBox = uidRect(card, uid, option.font);
    const QFont link = linkFont(option.font, 16);
    painter->setFont(link);
    painter->setPen(BoviraTheme::kPrimary);
    painter->drawText(uidBox, int(Qt::AlignLeft | Qt::AlignVCenter),
                      QFontMetrics(link).elidedText(uid, Qt::ElideRight, uidBox.width()));
    if (index.data(CattleListModel::DirtyRole).toBool()) {
        const QRect mark(uidBox.right() + 6, uidBox.y() + (uidBox.height() - kPendingIconSize) / 2, kPendingIconSize,
                         kPendingIconSize);
        MaterialIcons::paint(*painter, mark, QStringLiteral("cloud_off"), BoviraTheme::kPendingMark);
    }

    // The name when there is one, then the summary.
    const int left = uidBox.x();
    const int width = chevron.left() - 8 - left;
    int top = uidBox.bottom() + 3;
    const QString name = index.data(CattleListModel::NameRole).toString();
    if (!name.isEmpty()) {
        QFont nameFont = option.font;
        nameFont.setPixelSize(14);
        const QFontMetrics metrics(nameFont);
        painter->setFont(nameFont);
        painter->setPen(BoviraTheme::color(ThemeColor::OnSurface));
        painter->drawText(QRect(left, top, width, metrics.height()), int(Qt::AlignLeft | Qt::AlignVCenter),
                          metrics.elidedText(name, Qt::ElideRight, width));
        top += metrics.height() + 2;
    }
    QFont summaryFont = option.font;
    summaryFont.setPixelSize(12);
    const QFontMetrics summaryMetrics(summaryFont);
    painter->setFont(summaryFont);
    painter->setPen(BoviraTheme::color(ThemeColor::Muted));
    painter->drawText(QRect(left, top, width, summaryMetrics.height()), int(Qt::AlignLeft | Qt::AlignVCenter),
                      summaryMetrics.elidedText(index.data(CattleListModel::SummaryRole).toString(), Qt::ElideRight,
                                                width));
    painter->restore();
}

QSize CattleCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index)
    return {option.rect.width(), CattleCardView::kCardHeight};
}

} // namespace bovira
