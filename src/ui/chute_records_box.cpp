/*
 * Shows the session's records in a table that sizes itself to its content. Record lists go from
 * the work state into the model on recordsChanged, while the heading, group colours, empty notice
 * and size follow changed through render(). The model supplies each row's group number, colour and
 * tint by role, and the delegate paints the first column from them. A click goes the other way,
 * from the row's animal id into the state's separation. The state is held by reference and must
 * outlive the box.
 */
#include "ui/chute_records_box.h"

#include "data/brete/chute_work_state.h"
#include "data/brete/separation_session.h"
#include "ui/chute_records_model.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>

namespace bovira {

namespace {

constexpr int kRecordRowHeight = 34;
constexpr int kRecordsVisibleRows = 12;
// One width per model column, in the order of ChuteRecordsModel::Column. A column added there
// needs its width here, since a left-out entry would be zero. The widths add up to 1520 pixels,
// the figure fitTable() starts from.
constexpr int kRecordColumnWidths[ChuteRecordsModel::ColumnCount] = {52, 52, 150, 140, 96, 150, 90,
                                                                     90, 80, 110, 100, 110, 200, 100};

// The label has no parent until a layout takes it in. The plain text format keeps markup
// characters from being read as rich text.
QLabel *recordsLabel(const QString &text, int pixelSize, int weight, const char *objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

// The first column: the group's badge, a small square tinted and outlined
// in the group colour with its number.
class ChuteRecordsDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// Only a first-column cell whose row has a group gets the badge; other cells, the dash of an
// ungrouped row included, are left to the standard painting.
void ChuteRecordsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const QVariant group = index.data(ChuteRecordsModel::GroupNumberRole);
    if (index.column() != ChuteRecordsModel::SepColumn || !group.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The view draws its other cells with the same painter, so the font, pen, brush and hint set
    // below must be undone.
    painter->save();
    // The standard painting is skipped for this cell, so the row's tint is filled in here; without
    // it the first column would be a gap in the coloured row.
    const QVariant tint = index.data(Qt::BackgroundRole);
    if (tint.isValid())
        painter->fillRect(option.rect, tint.value<QColor>());
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor color = index.data(ChuteRecordsModel::GroupColorRole).value<QColor>();
    QRectF badge(0, 0, 24, 24);
    badge.moveCenter(QRectF(option.rect).center());
    QColor fill = color;
    fill.setAlphaF(0.15f);
    painter->setBrush(fill);
    painter->setPen(QPen(color, 1.5));
    // Half of the 1.5 pixel pen falls outside the path, so the 0.75 inset makes a 22.5 pixel path
    // whose outline ends just at the edge of the 24 pixel square.
    painter->drawRoundedRect(badge.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    QFont font = option.font;
    font.setPixelSize(12);
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(badge, int(Qt::AlignCenter), QString::number(group.toInt()));
    painter->restore();
}


} // namespace

ChuteRecordsBox::ChuteRecordsBox(brete::ChuteWorkState &state, QWidget *parent)
    : QFrame(parent)
    , m_state(state)
    , m_model(new ChuteRecordsModel(this))
{
    setObjectName(QStringLiteral("recordsBox"));
    setProperty("role", QStringLiteral("outlinedBox"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    m_title = recordsLabel(QString(), 15, 700, "recordsTitle");
    m_title->setWordWrap(true);
    m_empty = recordsLabel(QStringLiteral("Nenhum animal registrado ainda."), 13, 400, "noRecords");
    m_empty->setProperty("role", QStringLiteral("muted"));

    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("recordsTable"));
    m_table->setModel(m_model);
    // A view does not own its delegate; the table is made its parent so that it is deleted with
    // it.
    m_table->setItemDelegate(new ChuteRecordsDelegate(m_table));
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click on a row leaves the keyboard in the field that had it.
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRecordRowHeight);
    QHeaderView *header = m_table->horizontalHeader();
    header->setProperty("role", QStringLiteral("listHeader"));
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setFixedHeight(34);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < ChuteRecordsModel::ColumnCount; ++c)
        header->resizeSection(c, kRecordColumnWidths[c]);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_table->installEventFilter(this);
    // Mode and write access are read at each click, so the connection need not follow their
    // changes. The id role does not depend on the column, so any cell of the row will do.
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex &index) {
        if (m_state.separation().sepMode() && !m_state.isReadOnly())
            m_state.separation().assignToActive(index.data(ChuteRecordsModel::AnimalIdRole).toString());
    });

    column->addWidget(m_title);
    column->addWidget(m_empty);
    // Centred once it is as wide as its columns.
    auto *centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    // Only the table has a stretch factor, so it takes the width up to its maximum, and just the
    // rest goes to the two sides.
    centred->addStretch(0);
    centred->addWidget(m_table, 1);
    centred->addStretch(0);
    column->addLayout(centred);

    connect(&m_state, &brete::ChuteWorkState::recordsChanged, this,
            [this] { m_model->setRecords(m_state.sessionRecords()); });
    connect(&m_state, &brete::ChuteWorkState::changed, this, &ChuteRecordsBox::render);
    // The signals tell only of later changes, so the first fill is done by hand. It comes after
    // the layout work because render() shows widgets, and one shown without a parent would become
    // a window of its own.
    m_model->setRecords(m_state.sessionRecords());
    render();
}

void ChuteRecordsBox::setLocalizations(const AppLocalizations &localizations)
{
    m_model->setLocalizations(localizations);
}

bool ChuteRecordsBox::eventFilter(QObject *watched, QEvent *event)
{
    // The width given by the layout decides whether a horizontal scroll bar is needed, so the
    // height is worked out again on each resize.
    if (watched == m_table && event->type() == QEvent::Resize)
        fitTable();
    return QFrame::eventFilter(watched, event);
}

void ChuteRecordsBox::render()
{
    const brete::SeparationSession &separation = m_state.separation();
    m_title->setText(separation.sepMode() ? QString(QStringLiteral("Toque na linha para atribuir ao grupo ")
                                                    + QString::number(separation.activeN()))
                                          : QStringLiteral("Animais que passaram nesta sessão"));
    // The model ignores groups and assignments equal to those it has, so passing them on every
    // change causes no needless repaint.
    m_model->setSeparation(separation.state());
    const qsizetype rows = m_state.sessionRecords().size();
    m_empty->setVisible(rows == 0);
    m_table->setVisible(rows > 0);
    fitTable();
}

void ChuteRecordsBox::fitTable()
{
    // As wide as its columns (the box centres it) and as tall as its rows up
    // to a dozen; more rows scroll inside it, wider columns scroll sideways.
    const qsizetype rows = m_state.sessionRecords().size();
    const int frame = 2 * m_table->frameWidth();
    int columns = 0;
    for (const int width : kRecordColumnWidths)
        columns += width;
    // Twelve rows fit without a vertical bar. From the thirteenth on its width is added, or it
    // would take room from the columns and force sideways scrolling.
    const bool scrollsDown = rows > kRecordsVisibleRows;
    const int widest = columns + frame + (scrollsDown ? m_table->verticalScrollBar()->sizeHint().width() : 0);
    // A new size raises a resize event, which calls this method again through the event filter;
    // setting only values that differ lets that come to rest.
    if (m_table->maximumWidth() != widest)
        m_table->setMaximumWidth(widest);
    const int shown = int(std::min<qsizetype>(rows, kRecordsVisibleRows));
    // Header and rows are 34 pixels high each: 5 rows give 34 + 5 * 34 = 204 plus the frame, and
    // 20 rows stop at 34 + 12 * 34 = 442 plus the frame.
    int height = m_table->horizontalHeader()->height() + shown * kRecordRowHeight + frame;
    // Narrower than its columns, the table needs a horizontal bar, whose height is added so that
    // it does not cover the last row.
    if (m_table->width() < widest)
        height += m_table->horizontalScrollBar()->sizeHint().height();
    if (m_table->height() != height || m_table->minimumHeight() != height)
        m_table->setFixedHeight(height);
}

} // namespace bovira
