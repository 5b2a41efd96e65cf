/*
 * Previews the herd declaration of a farm at a reference date, saves it under a name and lists the
 * saved reports. The first show, or a changed database, leads to boot(), which reads the farms,
 * starts the live query behind the list and previews the first farm. Handlers change the members
 * and then call render() or renderSaved(), which bring the widgets in line with them. m_busy locks
 * the controls during a preview and a save. The list is painted by a delegate, and its header
 * takes its columns from the same SavedReportColumns::of().
 */
#include "ui/reports_page.h"

#include "config/bovira_theme.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/reports/herd_declaration.h"
#include "data/reports/reports_repository.h"
#include "providers/service_container.h"
#include "ui/oeda_table.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/failure_view.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/spinner.h"
#include "util/attempt.h"
#include "util/clock.h"
#include "util/errors.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QStyledItemDelegate>

#include <chrono>

namespace bovira {

namespace {

using namespace std::chrono_literals;

const QString kReportTypeLabel = QStringLiteral("Declaração de rebanho (OEDA)");
// renderSaved() multiplies these heights by the number of rows to size the list, so a row's height
// must not depend on its text.
constexpr int kWideRowHeight = 52;
constexpr int kNarrowRowHeight = 64;
constexpr int kHeaderHeight = 34;
constexpr int kOpenButtonHeight = 34;
// The latest reference date is this long after now (365 days).
constexpr qint64 kLatestReferenceSecs = 31'536'000;

QLocale brazilianPortuguese()
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil);
}

// Draws `text` in `rect` on one line when it fits, else wrapped on two
// lines when that fits, else on one line cut with an ellipsis.
void drawCellText(QPainter &painter, const QRect &rect, const QString &text)
{
    const QFontMetrics metrics(painter.font());
    const int align = int(Qt::AlignLeft | Qt::AlignVCenter);
    if (metrics.horizontalAdvance(text) <= rect.width()) {
        painter.drawText(rect, align | Qt::TextSingleLine, text);
        return;
    }
    // This only measures. The result can be wider than the cell when a single word is longer than
    // the column, which is why the width is tested below as well as the height.
    const QRect wrapped = metrics.boundingRect(rect, align | Qt::TextWordWrap, text);
    // With a line spacing of 16 the limit is 48: two lines of 32 together pass, a text 48 tall
    // does not.
    const bool twoLinesAtMost = wrapped.height() < 3 * metrics.lineSpacing();
    if (twoLinesAtMost && wrapped.height() <= rect.height() && wrapped.width() <= rect.width()) {
        painter.drawText(rect, align | Qt::TextWordWrap, text);
        return;
    }
    painter.drawText(rect, align | Qt::TextSingleLine, metrics.elidedText(text, Qt::ElideRight, rect.width()));
}

// The narrowest a date column of the wide list may be: one date, and the
// blank after it where a time wraps onto the next line.
int dateColumnWidth(const QFont &font)
{
    // At this width a date with its time does not fit on one line, so drawCellText() breaks it at
    // the blank and puts the hour under the date.
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("00/00/0000 ")) + 2;
}

// The painted "Abrir" button of a row, in the look of an outlined button.
void drawOpenButton(QPainter &painter, const QRect &area, const QWidget *widget)
{
    // Only a picture of a button: a click on it is a click on the row, which opens the report
    // through the list's clicked signal.
    QRect button(0, 0, area.width(), kOpenButtonHeight);
    button.moveCenter(area.center());
    painter.setPen(QPen(BoviraTheme::borderOf(widget), 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of one pixel is centred on its path, so pulling the rectangle in by half a pixel keeps
    // the outline on whole pixels and within the button.
    painter.drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(BoviraTheme::onSurfaceOf(widget));
    painter.drawText(button, int(Qt::AlignCenter), QStringLiteral("Abrir"));
}

// Paints the saved reports: in columns in wide windows, else the name over
// one line, each row with its "Abrir" button and a rule under it.
class SavedReportDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The view is not told of the change. placeParts() resets the list and calls renderSaved()
    // afterwards, so that the row positions and the list's height follow.
    void setWide(bool wide) { m_wide = wide; }
    int rowHeight() const { return m_wide ? kWideRowHeight : kNarrowRowHeight; }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), rowHeight()};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const QRect row = option.rect;
        // The view hands the same painter on to the next row, so the font, pen, brush and render
        // hint set here have to be undone at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(row, BoviraTheme::surface2Of(widget));
        painter->setPen(BoviraTheme::borderOf(widget));
        painter->drawLine(row.bottomLeft(), row.bottomRight());

        QFont base = option.font;
        base.setPixelSize(13);
        const QString name = index.data(Qt::DisplayRole).toString();
        if (m_wide) {
            const std::array<QRect, 6> cells = SavedReportColumns::of(row, dateColumnWidth(base));
            // The name looks like a link, but the whole row opens the report.
            QFont link = base;
            link.setUnderline(true);
            painter->setFont(link);
            painter->setPen(BoviraTheme::kPrimary);
            drawCellText(*painter, cells[0], name);
            painter->setFont(base);
            painter->setPen(BoviraTheme::onSurfaceOf(widget));
            drawCellText(*painter, cells[1], index.data(SavedReportsModel::FarmRole).toString());
            drawCellText(*painter, cells[2], index.data(SavedReportsModel::TypeRole).toString());
            drawCellText(*painter, cells[3], index.data(SavedReportsModel::ReferenceRole).toString());
            drawCellText(*painter, cells[4], index.data(SavedReportsModel::CreatedRole).toString());
            drawOpenButton(*painter, cells[5], widget);
        } else {
            const int inset = SavedReportColumns::kInset;
            const QRect button(row.right() - inset - SavedReportColumns::kButtonWidth, row.top(),
                               SavedReportColumns::kButtonWidth, row.height());
            // Ten pixels stay free above and below the text. Its width ends one column gap before
            // the button.
            const QRect text(row.left() + inset, row.top() + 10,
                             button.left() - SavedReportColumns::kSpacing - row.left() - inset, row.height() - 20);
            QFont bold = base;
            bold.setPixelSize(14);
            bold.setBold(true);
            painter->setFont(bold);
            painter->setPen(BoviraTheme::onSurfaceOf(widget));
            // In a row 64 tall the text block is 64 - 20 = 44, so the name and the detail line get
            // 22 each.
            const QRect nameLine(text.left(), text.top(), text.width(), text.height() / 2);
            painter->drawText(nameLine, int(Qt::AlignLeft | Qt::AlignVCenter),
                              QFontMetrics(bold).elidedText(name, Qt::ElideRight, nameLine.width()));
            QFont small = base;
            small.setPixelSize(12);
            painter->setFont(small);
            painter->setPen(BoviraTheme::mutedOf(widget));
            // QRect::bottom() is the last pixel inside the rectangle, hence the + 1 to start right
            // below it. Taking the remaining height instead of another half loses no pixel when
            // the block's height is odd.
            const QRect detailLine(text.left(), nameLine.bottom() + 1, text.width(), text.height() - nameLine.height());
            painter->drawText(detailLine, int(Qt::AlignLeft | Qt::AlignVCenter),
                              QFontMetrics(small).elidedText(index.data(SavedReportsModel::LineRole).toString(),
                                                             Qt::ElideRight, detailLine.width()));
            painter->setFont(base);
            drawOpenButton(*painter, button, widget);
        }
        painter->restore();
    }

private:
    bool m_wide = false;
};

// The column titles over the wide list, placed as the rows place their cells.
class SavedReportsHeader : public QWidget
{
public:
    explicit SavedReportsHeader(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("savedHeader"));
        setFixedHeight(kHeaderHeight);
    }

    static QStringList titles()
    {
        // Five titles for six cells: the column of the "Abrir" button has none. The order has to
        // follow the cells, because paintEvent() matches them by index.
        return {QStringLiteral("Nome"), QStringLiteral("Fazenda"), QStringLiteral("Tipo"), QStringLiteral("Referência"),
                QStringLiteral("Criado")};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QFont font = this->font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(BoviraTheme::mutedOf(this));
        // The columns are measured with the rows' 13-pixel font, not with the 12-pixel font of the
        // titles; otherwise the narrowest date width would differ and the titles would stand off
        // their cells.
        QFont cellFont = this->font();
        cellFont.setPixelSize(13);
        const std::array<QRect, 6> cells = SavedReportColumns::of(rect(), dateColumnWidth(cellFont));
        const QStringList names = titles();
        for (int column = 0; column < names.size(); ++column)
            painter.drawText(cells[column], int(Qt::AlignLeft | Qt::AlignVCenter),
                             painter.fontMetrics().elidedText(names.at(column), Qt::ElideRight, cells[column].width()));
        painter.setPen(BoviraTheme::borderOf(this));
        painter.drawLine(rect().bottomLeft(), rect().bottomRight());
    }
};

// The reference-date field: "dd/MM/yyyy" with a calendar icon at its end.
// A click anywhere on it opens a calendar in Brazilian Portuguese; a day
// chosen there, or a date typed in full, is picked. Moving through the
// calendar picks nothing until a day is chosen, and closing it without one
// leaves the date as it was.
class ReferenceDateEdit : public QDateEdit
{
public:
    // Called by pick() with each newly chosen date, and may be left empty. showPicked() does not
    // call it, so the page can set the date without hearing its own change back.
    std::function<void(const QDate &)> onPicked;

    ReferenceDateEdit()
    {
        setLocale(brazilianPortuguese());
        setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        setCalendarPopup(true);
        // QDateEdit has a calendar to give only when the popup is on and the display format
        // contains date parts, so both are set before this call.
        QCalendarWidget *calendar = calendarWidget();
        calendar->setLocale(brazilianPortuguese());
        // A typed date counts once it is whole, not at each digit.
        setKeyboardTracking(false);
        // A press on the text goes to the inner line edit and not to this widget, so it has to be
        // caught there.
        lineEdit()->installEventFilter(this);
        // The calendar sits in a popup window of its own, and that window's Hide event tells that
        // it was closed.
        calendar->window()->installEventFilter(this);
        // While the calendar is open, a changed date is only a day passed through. With it closed,
        // the change comes from the field itself, such as a typed date, and counts as a choice.
        connect(this, &QDateEdit::dateChanged, this, [this](const QDate &date) {
            if (!calendarWidget()->isVisible())
                pick(date);
        });
        // One choice can raise both of these signals; pick() drops the second, because by then the
        // date equals m_picked.
        connect(calendar, &QCalendarWidget::activated, this, &ReferenceDateEdit::pick);
        connect(calendar, &QCalendarWidget::clicked, this, &ReferenceDateEdit::pick);
    }

    // Shows `date` as the one picked, without announcing it.
    void showPicked(const QDate &date)
    {
        m_picked = date;
        // Without the blocker setDate() would emit dateChanged, and what the page merely displays
        // would pass through the handler meant for the user's choices.
        const QSignalBlocker quiet(this);
        setDate(date);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress && isEnabled()) {
            // A press on the date's text opens the calendar as well.
            const auto *press = static_cast<QMouseEvent *>(event);
            if (press->button() == Qt::LeftButton) {
                pressCalendarButton(press->modifiers());
                // Swallowing the press keeps the line edit from placing its cursor or starting a
                // selection under the opening calendar.
                return true;
            }
        }
        // Before the first showPicked() there is no valid date to go back to. Should the popup
        // close before a clicked day has reached pick(), the old date returns for a moment; pick()
        // then tells the page, whose render() shows the new day.
        if (watched == calendarWidget()->window() && event->type() == QEvent::Hide && m_picked.isValid()
            && date() != m_picked) {
            // Closed without a choice: the days passed through do not stay.
            const QSignalBlocker quiet(this);
            setDate(m_picked);
        }
        return QDateEdit::eventFilter(watched, event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // The field's frame and padding around the text open the calendar
        // too, wherever they are pressed.
        if (event->button() == Qt::LeftButton)
            pressCalendarButton(event->modifiers());
        else
            QDateEdit::mousePressEvent(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        // The field draws itself first, and the icon is then painted over the place of its arrow.
        QDateEdit::paintEvent(event);
        QPainter painter(this);
        QRect icon(0, 0, 20, 20);
        icon.moveCenter(arrowRect().center() - QPoint(4, 0));
        MaterialIcons::paint(painter, icon, QStringLiteral("calendar_today"),
                             isEnabled() ? BoviraTheme::mutedOf(this) : BoviraTheme::borderOf(this));
    }

private:
    // The calendar opens from its button: press that, wherever the field
    // was pressed.
    void pressCalendarButton(Qt::KeyboardModifiers modifiers)
    {
        // QDateEdit opens its calendar on a press inside the arrow's area, so an artificial press
        // is aimed at the middle of it.
        const QPointF at = QRectF(arrowRect()).center();
        QMouseEvent pressed(QEvent::MouseButtonPress, at, mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
        // Calls the base class by name: the override in this class would come back here without
        // end.
        QDateEdit::mousePressEvent(&pressed);
    }

    void pick(const QDate &date)
    {
        // The signals connected in the constructor all end here, and the comparison with m_picked
        // makes each new date reach the page once.
        if (!date.isValid() || date == m_picked)
            return;
        // Stored before the call, because onPicked leads through the page's render() back into
        // showPicked().
        m_picked = date;
        if (onPicked)
            onPicked(date);
    }

    // Where the calendar's button is, as the field draws itself.
    QRect arrowRect() const
    {
        // With its calendar popup on, the field is drawn as an editable combo box, so the style is
        // asked for the arrow of one. Both the artificial press and the icon are placed by this
        // rectangle.
        QStyleOptionSpinBox spin;
        initStyleOption(&spin);
        QStyleOptionComboBox combo;
        combo.initFrom(this);
        combo.editable = true;
        combo.frame = spin.frame;
        combo.subControls = spin.subControls;
        return style()->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxArrow, this);
    }

    // The date that counts as chosen. date() may differ from it while the user moves through the
    // open calendar.
    QDate m_picked;
};

QVBoxLayout *labelledField(QLabel *caption, QWidget *field)
{
    // The layout is returned without a parent; the caller has to add it to a layout of its own,
    // which then owns it.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(caption);
    column->addWidget(field);
    // Side by side, the fields line up at the top.
    column->addStretch();
    return column;
}

} // namespace

// --- the saved list -----------------------------------------------------------

void SavedReportsModel::setReports(QList<db::SavedReportRow> reports)
{
    // A full reset: each delivery of the live query replaces all rows, and views lose their
    // current row with it.
    beginResetModel();
    m_reports = std::move(reports);
    endResetModel();
}

int SavedReportsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which would be one of the rows, has no children.
    return parent.isValid() ? 0 : int(m_reports.size());
}

QVariant SavedReportsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_reports.size())
        return {};
    const db::SavedReportRow &report = m_reports.at(index.row());
    const QString reference = reports::formatOedaRefDisplay(report.referenceDate);
    const QString created = formatReportTime(report.createdAt);
    switch (role) {
    case Qt::DisplayRole:
    // The delegate may cut the name with an ellipsis, and the tooltip gives it whole.
    case Qt::ToolTipRole:
        return report.name;
    case IdRole:
        return report.id;
    case FarmRole:
        return report.farmName.isEmpty() ? QStringLiteral("—") : report.farmName;
    case TypeRole:
        // The same for every row; the type does not come from the report.
        return kReportTypeLabel;
    case ReferenceRole:
        return reference;
    case CreatedRole:
        return created;
    case LineRole:
        // The single line under the name in the narrow layout, with farm, reference date and
        // creation time joined by dots.
        return QString(report.farmName + QStringLiteral(" · ") + reference + QStringLiteral(" · ") + created);
    default:
        return {};
    }
}

std::array<QRect, 6> SavedReportColumns::of(const QRect &row, int minDateWidth)
{
    const int left = row.left() + kInset;
    const int right = row.right() - kInset;
    // QRect counts both its edges, so a button 80 wide whose last pixel is 990 starts at 990 - 80
    // + 1 = 911.
    const int buttonLeft = right - kButtonWidth + 1;
    // Five text columns share what is left, with a gap after each, in parts
    // of 3, 2, 2, 1 and 1; the two date columns never narrower than a date
    // while the others keep some room.
    const int shared = qMax(0, buttonLeft - left - 5 * kSpacing);
    int widths[5];
    // With shared = 905 and a date of 80 the unit is 100, enough for a date, and the widths are
    // 300, 200, 200 and 100, with 105 for the last column.
    const int unit = shared / 9;
    if (unit >= minDateWidth) {
        widths[0] = 3 * unit;
        widths[1] = 2 * unit;
        widths[2] = 2 * unit;
        widths[3] = unit;
    } else {
        // With shared = 500 the unit is 55, too narrow for a date of 80. The dates then take 80
        // each and the rest of 340 splits into 145, 97 and 97. With shared = 300 a fifth, 60, caps
        // the date, so the other columns keep some room.
        const int date = qMin(minDateWidth, shared / 5);
        const int rest = shared - 2 * date;
        widths[0] = rest * 3 / 7;
        widths[1] = rest * 2 / 7;
        widths[2] = rest * 2 / 7;
        widths[3] = date;
    }
    // The last column takes what the whole-number divisions left over, so the five widths add up
    // to shared exactly; in the example with 500 it gets 81.
    widths[4] = shared - widths[0] - widths[1] - widths[2] - widths[3];
    std::array<QRect, 6> cells;
    int x = left;
    for (int column = 0; column < 5; ++column) {
        cells[column] = QRect(x, row.top(), widths[column], row.height());
        x += widths[column] + kSpacing;
    }
    cells[5] = QRect(buttonLeft, row.top(), kButtonWidth, row.height());
    return cells;
}

// --- the page -------------------------------------------------------------------

ReportsPage::ReportsPage(ServiceContainer &services, Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_actions(std::move(actions))
    , m_reference(Clock::current().nowUtc().toLocalTime())
{
    setObjectName(QStringLiteral("reportsPage"));
    auto *spinner = new Spinner(32);
    spinner->setObjectName(QStringLiteral("reportsSpinner"));
    const FailureView failure = makeFailureView("bootFailure", "bootError", "farmsRetryButton");
    connect(failure.retry, &QPushButton::clicked, this, &ReportsPage::boot);
    m_faces = stackLoadFaces(this, spinner, failure, buildContent());
    connect(&m_services, &ServiceContainer::databaseChanged, this, &ReportsPage::onDatabaseChanged);
    // The farms are not read yet. showEvent() calls boot() when the page is first shown, so until
    // then this draws the starting state.
    render();
}

ReportsPage::~ReportsPage() = default;

QScrollArea *ReportsPage::buildContent()
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("reportsContent"));
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 20, 16, 32);
    m_column->setSpacing(0);
    QLabel *title = makeTitleLabel(QStringLiteral("Relatórios"));
    title->setObjectName(QStringLiteral("reportsTitle"));
    m_column->addWidget(title);
    m_column->addSpacing(4);
    m_column->addWidget(makeDescription(QStringLiteral("Declarações e resumos do rebanho por fazenda.")));
    m_column->addSpacing(20);
    m_column->addWidget(buildDeclarationCard());
    m_column->addSpacing(16);
    m_column->addWidget(buildSavedCard());
    m_column->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("reportsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

Card *ReportsPage::buildDeclarationCard()
{
    m_declarationCard = new Card(QMargins(18, 16, 18, 18), 8);
    m_declarationCard->setObjectName(QStringLiteral("declarationCard"));
    QVBoxLayout *card = m_declarationCard->content();
    card->addWidget(makeCardTitle(QString::fromUtf8(reports::kOedaTitle)));
    card->addWidget(makeDescription(QStringLiteral("Contagem de animais ativos por faixa etária e sexo (0–12, 13–24, "
                                                   "25–36 e acima de 36 meses).")));
    card->addSpacing(8);

    // A farm name too long for the field is cut with an ellipsis.
    m_farmChoice = new ElidedComboBox;
    m_farmChoice->setObjectName(QStringLiteral("farmChoice"));
    // activated comes from the user's choice alone and not from setCurrentIndex(), so filling the
    // box or render() moving its index does not reach chooseFarm().
    connect(m_farmChoice, &QComboBox::activated, this, &ReportsPage::chooseFarm);
    auto *dateEdit = new ReferenceDateEdit;
    dateEdit->onPicked = [this](const QDate &date) { pickDate(date); };
    // render() casts m_dateEdit back to ReferenceDateEdit, so it must hold one.
    m_dateEdit = dateEdit;
    m_dateEdit->setObjectName(QStringLiteral("referenceDate"));
    m_dateEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The two fields stand as tall as each other.
    m_farmChoice->ensurePolished();
    m_dateEdit->ensurePolished();
    // The size hints are right only once the style has been applied, which the two
    // ensurePolished() calls see to.
    const int fieldHeight = qMax(m_farmChoice->sizeHint().height(), m_dateEdit->sizeHint().height());
    m_farmChoice->setMinimumHeight(fieldHeight);
    m_dateEdit->setMinimumHeight(fieldHeight);
    QLabel *farmCaption = makeCaption(QStringLiteral("Fazenda"));
    farmCaption->setBuddy(m_farmChoice);
    QLabel *dateCaption = makeCaption(QStringLiteral("Data de referência"));
    dateCaption->setBuddy(m_dateEdit);
    // The direction is only a start; placeParts() turns the fields side by side when the card is
    // wide enough.
    m_pickers = new QBoxLayout(QBoxLayout::TopToBottom);
    m_pickers->setSpacing(12);
    m_pickers->addLayout(labelledField(farmCaption, m_farmChoice), 1);
    m_pickers->addLayout(labelledField(dateCaption, m_dateEdit), 1);
    card->addLayout(m_pickers);
    card->addSpacing(6);

    m_previewButton = new ActionButton(QStringLiteral("tonal"));
    m_previewButton->setObjectName(QStringLiteral("previewButton"));
    m_previewButton->setLabel(QStringLiteral("Gerar prévia"));
    m_previewButton->setLeadingIcon(MaterialIcons::icon(QStringLiteral("visibility"), BoviraTheme::kPrimary, 18));
    m_previewButton->setMinimumWidth(m_previewButton->sizeHint().width());
    connect(m_previewButton, &QPushButton::clicked, this, &ReportsPage::generatePreview);
    card->addWidget(m_previewButton, 0, Qt::AlignLeft);
    card->addWidget(buildPreviewSection());
    // The card can change its width without a resize of the page, and placeParts() reads that
    // width, so it has to hear of it.
    m_declarationCard->installEventFilter(this);
    return m_declarationCard;
}

QWidget *ReportsPage::buildPreviewSection()
{
    m_previewSection = new QWidget;
    m_previewSection->setObjectName(QStringLiteral("previewSection"));
    auto *divider = new QFrame;
    divider->setProperty("role", QStringLiteral("divider"));
    divider->setFixedHeight(1);
    m_previewTable = new OedaTable;
    m_previewTable->setObjectName(QStringLiteral("previewTable"));

    m_nameEdit = new QLineEdit;
    m_nameEdit->setObjectName(QStringLiteral("reportName"));
    m_nameEdit->setPlaceholderText(QStringLiteral("Ex.: OEDA 1º semestre 2026"));
    m_saveButton = new ActionButton(QStringLiteral("filled"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setLabel(QStringLiteral("Salvar relatório"));
    m_saveButton->setLeadingIcon(MaterialIcons::icon(QStringLiteral("save"), BoviraTheme::kOnPrimary, 18));
    m_saveButton->setMinimumWidth(m_saveButton->sizeHint().width());
    // The returned task is dropped here; the coroutine runs on by itself and tells its end through
    // saveFinished().
    connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
    m_nameBox = new QFrame;
    m_nameBox->setObjectName(QStringLiteral("nameBox"));
    m_nameBox->setProperty("role", QStringLiteral("outlinedBox"));
    auto *box = new QVBoxLayout(m_nameBox);
    box->setContentsMargins(14, 12, 14, 14);
    box->setSpacing(8);
    QLabel *caption = makeCaption(QStringLiteral("Nome do relatório"));
    caption->setBuddy(m_nameEdit);
    box->addWidget(caption);
    m_nameRow = new QBoxLayout(QBoxLayout::TopToBottom);
    m_nameRow->setSpacing(10);
    m_nameRow->addWidget(m_nameEdit, 1);
    m_nameRow->addWidget(m_saveButton, 0, Qt::AlignLeft);
    box->addLayout(m_nameRow);
    m_nameBox->installEventFilter(this);

    auto *column = new QVBoxLayout(m_previewSection);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(16);
    column->addWidget(divider);
    column->addWidget(m_previewTable);
    column->addWidget(m_nameBox);
    return m_previewSection;
}

Card *ReportsPage::buildSavedCard()
{
    auto *card = new Card(QMargins(18, 16, 18, 18), 10);
    card->setObjectName(QStringLiteral("savedCard"));
    card->content()->addWidget(makeCardTitle(QStringLiteral("Relatórios salvos")));
    m_savedEmpty = makeDescription(QStringLiteral("Nenhum relatório salvo ainda. Gere uma prévia e salve."));
    m_savedEmpty->setObjectName(QStringLiteral("savedEmpty"));
    m_savedError = makeErrorLabel("savedError");
    m_savedHeader = new SavedReportsHeader;
    m_savedModel = new SavedReportsModel(this);
    m_savedList = new QListView;
    m_savedList->setObjectName(QStringLiteral("savedList"));
    m_savedList->setModel(m_savedModel);
    // A view does not own its delegate, so the list is made its parent. placeParts() and
    // renderSaved() cast the delegate back to this type.
    m_savedList->setItemDelegate(new SavedReportDelegate(m_savedList));
    // The page scrolls; the list is as tall as its rows.
    setUpPaintedList(m_savedList);
    m_savedList->viewport()->setCursor(Qt::PointingHandCursor);
    connect(m_savedList, &QListView::clicked, this, [this](const QModelIndex &index) {
        openReport(index.data(SavedReportsModel::IdRole).toString());
    });
    // Enter opens the current row, as a click does.
    m_savedList->installEventFilter(this);
    card->content()->addWidget(m_savedEmpty);
    card->content()->addWidget(m_savedError);
    // A layout of its own without spacing, so the column titles sit directly on the first row.
    auto *table = new QVBoxLayout;
    table->setSpacing(0);
    table->addWidget(m_savedHeader);
    table->addWidget(m_savedList);
    card->content()->addLayout(table);
    return card;
}

void ReportsPage::boot()
{
    // Set before the read, so a failed read is not repeated at every show; after that the retry
    // button or a changed database starts the next one.
    m_booted = true;
    m_loading = true;
    m_bootError.reset();
    render();

    QList<db::FarmRow> farms;
    try {
        farms = m_services.database()->listFarms();
    } catch (const std::exception &error) {
        // The page says why and offers another try, in place of the spinner.
        m_bootError = errorText(error);
        // m_loading stays true on purpose: render() keeps the content hidden while it is set, and
        // the error hides the spinner, which leaves the failure view.
        render();
        Q_EMIT booted();
        return;
    }
    m_farms = farms;
    m_chosenFarm = farms.isEmpty() ? std::nullopt : std::optional<QString>(farms.first().id);
    m_preview.reset();
    m_loading = false;
    {
        // Filling the box moves its index to the first entry; that is kept quiet, and render()
        // below sets the index that belongs to m_chosenFarm.
        const QSignalBlocker quiet(m_farmChoice);
        m_farmChoice->clear();
        for (const db::FarmRow &farm : std::as_const(m_farms))
            m_farmChoice->addItem(farm.name, farm.id);
    }
    watchSaved();
    render();
    placeParts();
    // Without any farm a preview would only bring up the message that asks for one.
    if (m_chosenFarm)
        generatePreview();
    Q_EMIT booted();
}

void ReportsPage::watchSaved()
{
    // The old query goes first, so it can no longer deliver rows into the model emptied below. On
    // the first run the pointer may be null, which delete accepts.
    delete m_savedQuery;
    m_savedQuery = nullptr;
    m_savedFailure.reset();
    m_savedModel->setReports({});
    try {
        m_savedQuery = m_services.reportsRepository()->watchSaved(this);
    } catch (const std::exception &error) {
        m_savedFailure = errorText(error);
        renderSaved();
        return;
    }
    // Connected before listen(), so that a failure of the very first read is heard too.
    connect(m_savedQuery, &db::LiveQueryBase::failed, this, [this](const QString &message) {
        // Rows delivered earlier stay in the model, so the list can stand below the error line.
        m_savedFailure = message;
        renderSaved();
    });
    m_savedQuery->listen([this](const db::RowSequence<db::SavedReportRow> &saved) {
        m_savedFailure.reset();
        m_savedModel->setReports(saved.toList());
        renderSaved();
    });
    // Draws the emptied list as it is now, whether or not listen() has already delivered.
    renderSaved();
}

void ReportsPage::generatePreview()
{
    if (!m_chosenFarm || m_chosenFarm->isEmpty()) {
        snackBar()->showMessage(QStringLiteral("Selecione uma fazenda."), 4s);
        return;
    }
    m_busy = true;
    render();
    try {
        // What a failed preview must not change comes after this call: if it throws, the name,
        // m_preview and the table still belong to the earlier preview.
        const Json payload = m_services.reportsRepository()->previewOeda(*m_chosenFarm, m_reference);
        QString farmName;
        // The name is looked up among the farms read by boot(); without a match it stays empty.
        for (const db::FarmRow &farm : std::as_const(m_farms)) {
            if (farm.id == *m_chosenFarm) {
                farmName = farm.name;
                break;
            }
        }
        // A missing key and a null value are treated alike, as an empty reference text.
        const auto reference = payload.find("reference_date");
        const QString referenceText =
            reference != payload.end() && !reference->is_null() ? jsonText(*reference) : QString();
        // A new preview names itself afresh, over whatever was typed.
        m_nameEdit->setText(reports::defaultOedaReportName(farmName, referenceText));
        m_nameEdit->setCursorPosition(0); // a long name shows its start
        m_preview = payload;
        m_previewTable->setPayload(payload);
    } catch (const std::exception &error) {
        snackBar()->showMessage(errorText(error));
    }
    // Reached after a failure too, since the catch block does not return; otherwise the controls
    // would stay locked.
    m_busy = false;
    render();
}

QCoro::Task<> ReportsPage::save()
{
    if (!m_chosenFarm || !m_preview) {
        snackBar()->showMessage(QStringLiteral("Gere a prévia antes de salvar."), 4s);
        co_return;
    }
    // Tested after the missing preview, so that case still gets its message, while a second click
    // during a running save does nothing.
    if (m_busy)
        co_return;
    m_busy = true;
    render();

    QPointer<ReportsPage> self(this);
    ServiceContainer &services = m_services;
    // The report is fixed before the first wait. The name field stays editable while busy, and a
    // changed database clears m_chosenFarm and m_preview, so reading the members later could give
    // other values or none.
    const QString farmId = *m_chosenFarm;
    const QString name = m_nameEdit->text().trimmed();
    const Json payload = *m_preview;
    const QDateTime reference = m_reference;
    QString author;
    try {
        const std::optional<QString> signedIn = co_await services.username().get();
        // No stored user name and a failed read come to the same thing, an empty author, and the
        // report is saved anyway.
        author = signedIn.value_or(QString());
    } catch (const std::exception &) {
        // Saved without an author.
    }
    // Each wait may outlast the page, so this test follows both of them before a member is used
    // again.
    if (!self)
        co_return;

    const std::shared_ptr<reports::ReportsRepository> repository = services.reportsRepository();
    const Attempt<db::SavedReportRow> attempted =
        co_await attempt(repository->saveOeda(author, farmId, name, payload, reference));
    if (!self)
        co_return;
    const std::optional<db::SavedReportRow> &saved = attempted.value;
    if (!saved) {
        snackBar()->showMessage(attempted.failure.value_or(QString()));
        // The preview and the typed name are untouched, so the user can try again straight away.
        m_busy = false;
        render();
        Q_EMIT saveFinished();
        co_return;
    }
    snackBar()->showMessage(QStringLiteral("Relatório «") + saved->name + QStringLiteral("» salvo."));
    // The page stays busy while the saved report is open; the preview and
    // the name stay, so saving again stores a second report.
    QWidget *detail = openReport(saved->id);
    if (detail) {
        // The page is the context of this connection, so nothing is called if it is destroyed
        // before the detail page.
        connect(detail, &QObject::destroyed, this, [this] {
            m_busy = false;
            render();
            Q_EMIT saveFinished();
        });
        co_return;
    }
    // Nothing was opened whose end could release the lock, so it is released here.
    m_busy = false;
    render();
    Q_EMIT saveFinished();
}

QWidget *ReportsPage::openReport(const QString &reportId)
{
    // Null when no opener was supplied. save() takes a null result to mean that there is no page
    // to wait for.
    return m_actions.openReport ? m_actions.openReport(reportId) : nullptr;
}

void ReportsPage::chooseFarm(int index)
{
    const QString id = m_farmChoice->itemData(index).toString();
    // Choosing the same farm again keeps its preview. Without a chosen farm the comparison is
    // false for every id, so the first choice goes through.
    if (m_chosenFarm == id)
        return;
    // Another farm: the preview goes, the typed name stays.
    m_chosenFarm = id;
    m_preview.reset();
    render();
}

void ReportsPage::pickDate(const QDate &date)
{
    // m_reference starts as the moment the page was built, with its time of day. Picking that same
    // day again changes nothing; picking another sets the start of that day.
    if (!date.isValid() || date == m_reference.date())
        return;
    // The preview on show keeps its own date until previewed again.
    m_reference = date.startOfDay();
    render();
}

void ReportsPage::onDatabaseChanged()
{
    // What was read belongs to the database that closed.
    delete m_savedQuery;
    // Cleared along with the deletion, because watchSaved() deletes whatever this pointer holds.
    m_savedQuery = nullptr;
    m_savedModel->setReports({});
    m_farms.clear();
    m_chosenFarm.reset();
    m_preview.reset();
    // A hidden page stops here and reads the new database at its next show; a visible one reads it
    // at once.
    m_booted = false;
    if (isVisible())
        boot();
}

void ReportsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_booted)
        boot();
    // Also needed when nothing is read, because the window may have changed its width while the
    // page was hidden.
    placeParts();
}

void ReportsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeParts();
}

bool ReportsPage::eventFilter(QObject *watched, QEvent *event)
{
    // A new direction changes the height of these boxes and can lead back here. placeParts()
    // decides by widths alone, so the second pass sets the same values and the chain ends.
    if ((watched == m_declarationCard || watched == m_nameBox) && event->type() == QEvent::Resize)
        placeParts();
    if (watched == m_savedList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const QModelIndex current = m_savedList->currentIndex();
        // Without a current row the key passes on to the list. Returning true keeps the list from
        // handling an Enter that has already opened a report.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && current.isValid()) {
            openReport(current.data(SavedReportsModel::IdRole).toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ReportsPage::placeParts()
{
    // The margins and the list go by the window's width, the pickers and the name row by the width
    // of the box they stand in. At exactly a threshold the narrow form holds.
    const int windowWidth = window()->width();
    const int side = windowWidth > kWideMarginsAbove ? 24 : 16;
    m_column->setContentsMargins(side, 20, side, 32);

    // The padding does not count for the fields: a card 600 wide with 18 on each side leaves them
    // 564.
    const QMargins padding = m_declarationCard->content()->contentsMargins();
    const int cardContent = m_declarationCard->width() - padding.left() - padding.right();
    m_pickers->setDirection(cardContent > kPickersSideBySideAbove ? QBoxLayout::LeftToRight
                                                                  : QBoxLayout::TopToBottom);
    const bool nameSide = m_nameBox->width() > kNameSideBySideAbove;
    m_nameRow->setDirection(nameSide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked, the button keeps its own width at the left. Side by side no alignment is set, and
    // its size policy places it.
    m_nameRow->setAlignment(m_saveButton, nameSide ? Qt::Alignment() : Qt::AlignLeft);

    const bool wide = windowWidth > kWideListAbove;
    // Done only when the layout really changes, because reset() drops the current row, which
    // should survive an ordinary resize.
    if (wide != m_listWide) {
        m_listWide = wide;
        static_cast<SavedReportDelegate *>(m_savedList->itemDelegate())->setWide(wide);
        // The rows change height.
        m_savedList->reset();
        // Has to follow setWide() and m_listWide, since the list's height and the header's
        // visibility come from them.
        renderSaved();
    }
}

void ReportsPage::render()
{
    m_faces.spinner->setVisible(m_loading && !m_bootError);
    m_faces.failure.view->setVisible(m_bootError.has_value());
    showLine(m_faces.failure.message, m_bootError ? QString(QStringLiteral("Não foi possível ler as fazendas deste aparelho.\n")
                                              + *m_bootError)
                                    : QString());
    m_faces.content->setVisible(!m_loading);

    // An index of -1 leaves the box without a choice; findData() gives the same when the chosen id
    // is not in it.
    int chosenIndex = -1;
    if (m_chosenFarm)
        chosenIndex = m_farmChoice->findData(*m_chosenFarm);
    if (m_farmChoice->currentIndex() != chosenIndex) {
        const QSignalBlocker quiet(m_farmChoice);
        m_farmChoice->setCurrentIndex(chosenIndex);
    }
    // The box may cut a long farm name, and the tooltip shows all of it.
    m_farmChoice->setToolTip(m_farmChoice->currentText());
    m_farmChoice->setEnabled(!m_busy);

    // Read anew at each render, so the latest date allowed moves on while the page stays open.
    const QDateTime now = Clock::current().nowUtc().toLocalTime();
    {
        // A new range can push the shown date inside its limits and would announce that as a
        // change. The range comes before showPicked(), because setDate() keeps to the limits in
        // force.
        const QSignalBlocker quiet(m_dateEdit);
        m_dateEdit->setDateRange(QDate(1990, 1, 1), now.addSecs(kLatestReferenceSecs).date());
    }
    static_cast<ReferenceDateEdit *>(m_dateEdit)->showPicked(m_reference.date());
    m_dateEdit->setEnabled(!m_busy);

    m_previewButton->setAllowed(m_chosenFarm.has_value() && !m_chosenFarm->isEmpty());
    m_previewButton->setBusy(m_busy);
    m_previewSection->setVisible(m_preview.has_value());
    // Goes by the same lock as the preview, so it stays off while the report opened after a save
    // is still on screen.
    m_saveButton->setAllowed(!m_busy);
}

void ReportsPage::renderSaved()
{
    const int rows = m_savedModel->rowCount();
    showLine(m_savedError, m_savedFailure ? QString(QStringLiteral("Não foi possível ler os relatórios salvos.\n")
                                                    + *m_savedFailure)
                                          : QString());
    // An empty list after a failed read says nothing about what is stored, so the hint gives way
    // to the error line.
    m_savedEmpty->setVisible(rows == 0 && !m_savedFailure);
    m_savedHeader->setVisible(rows > 0 && m_listWide);
    m_savedList->setVisible(rows > 0);
    const auto *delegate = static_cast<const SavedReportDelegate *>(m_savedList->itemDelegate());
    // The height holds all rows: three take 3 * 64 = 192 pixels in the narrow layout and 3 * 52 =
    // 156 in the wide one.
    m_savedList->setFixedHeight(rows * delegate->rowHeight());
}

SnackBar *ReportsPage::snackBar()
{
    return SnackBar::orOwn(this);
}

} // namespace bovira
