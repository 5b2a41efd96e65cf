/*
 * Builds the form for one module of the map, together with the confirmation and button helpers it
 * uses. m_counts holds which paddocks count and m_manual whether the usable area is typed; marks
 * and the switch update these and then the lines that depend on them. In automatic mode the area
 * is always recalculated from the marks. Each action stores a result before it accepts the dialog,
 * and the coroutine at the end reads that result. The layout has one or two columns depending on
 * the width, and heights are fitted when the dialog is shown or the columns change.
 */
#include "ui/widgets/module_edit_dialog.h"

#include "config/bovira_theme.h"
#include "data/map/stocking.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/switch_row.h"
#include "util/rounding.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bovira {

namespace {

const QString kAreaMessage =
    QStringLiteral("Informe uma área utilizável maior que zero, ou marque ao menos um piquete.");
const QString kManualSubtitle = QStringLiteral("Manual");
const QString kAutoSubtitle = QStringLiteral("Automático — soma dos piquetes marcados");
constexpr int kDialogMargin = 24;

// A label at the start of a line and its value in semi-bold at the end.
QWidget *valueRow(const QString &label, const QString &value, const char *valueName)
{
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    QLabel *caption = makeCaption(label);
    caption->setWordWrap(false);
    auto *shown = new QLabel(value);
    shown->setObjectName(QLatin1String(valueName));
    shown->setTextFormat(Qt::PlainText);
    QFont font = shown->font();
    font.setWeight(QFont::DemiBold);
    shown->setFont(font);
    line->addWidget(caption);
    line->addStretch();
    line->addWidget(shown);
    return row;
}

// The sum of the positive areas of the paddocks; none without paddocks.
std::optional<double> paddocksArea(const QList<db::PaddockRow> &paddocks)
{
    // Paddocks without a known area give a sum of 0 and not none, so the row then shows a zero
    // area instead of the dash.
    if (paddocks.isEmpty())
        return std::nullopt;
    double sum = 0;
    for (const db::PaddockRow &paddock : paddocks) {
        if (paddock.areaHa && *paddock.areaHa > 0)
            sum += *paddock.areaHa;
    }
    return sum;
}

QString fixed2(std::optional<double> value)
{
    return value ? toFixedHalfAway(*value, 2) : QString();
}

// A typed area: trimmed, a comma taken as the decimal point; none when it
// is empty or no number.
std::optional<double> typedArea(const QString &text)
{
    QString number = text.trimmed();
    // "12,5" becomes 12.5. A number with both separators, such as "1.234,5", turns into "1.234.5"
    // and is refused rather than misread.
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// The dash stands for an unknown area, so it stays distinct from an area of zero.
QString mapAreaText(std::optional<double> areaHa)
{
    if (!areaHa)
        return QStringLiteral("—");
    return toFixedHalfAway(*areaHa, 2) + QStringLiteral(" ha");
}

// Gives true only when the delete button was clicked. Escape, the other button, or losing the box
// along with its parent all give false. `text` is taken by value, as the coroutine suspends.
QCoro::Task<bool> confirmMapDeletion(QWidget *parent, QString text)
{
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("deleteConfirmDialog"));
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(QStringLiteral("Excluir?"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Excluir?"));
    box->setInformativeText(text);
    QPushButton *no = box->addButton(QStringLiteral("Não"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("confirmNoButton"));
    QPushButton *yes = box->addButton(QStringLiteral("Excluir"), QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("confirmDeleteButton"));
    yes->setProperty("variant", QStringLiteral("dangerFilled"));
    // The style has to be applied again for a rule that depends on the `variant` property to be
    // sure to take effect.
    yes->style()->unpolish(yes);
    yes->style()->polish(yes);
    // A message box sets its own size from its labels, so the width is raised through them.
    box->setStyleSheet(QStringLiteral("QLabel { min-width: 300px; }"));
    // Both Enter and Escape lead to "Não", so a stray key does not delete anything.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    co_await openDialog(box);
    // The box is a child of `parent` and may have been destroyed during the wait; `yes` would then
    // be gone too.
    if (!box)
        co_return false;
    // Read before the box is scheduled for deletion, since clickedButton() belongs to it.
    const bool confirmed = box->clickedButton() == yes;
    box->deleteLater();
    co_return confirmed;
}

QLabel *mapDialogHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(18);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Without `canEdit` only the cancel button is created, so callers must check the same flag before
// they use the others. The row and its buttons have no parent until the caller adds the row to a
// dialog's layout.
MapDialogButtons mapDialogButtons(bool canEdit, bool saveIsDefault)
{
    MapDialogButtons buttons;
    buttons.row = new QHBoxLayout;
    buttons.row->setSpacing(8);
    buttons.row->addStretch();
    if (canEdit) {
        buttons.remove = new QPushButton(QStringLiteral("Excluir"));
        buttons.remove->setObjectName(QStringLiteral("deleteButton"));
        buttons.remove->setProperty("variant", QStringLiteral("text"));
        buttons.remove->setStyleSheet(QStringLiteral("color: %1;").arg(BoviraTheme::kDanger.name()));
        // Every button except the save button gives up auto-default, so Enter in a field cannot
        // trigger deletion or another action by accident.
        buttons.remove->setAutoDefault(false);
        auto *shape = new ActionButton(QStringLiteral("text"));
        shape->setObjectName(QStringLiteral("editShapeButton"));
        shape->setLabel(QStringLiteral("Editar polígono"));
        shape->setAutoDefault(false);
        buttons.shape = shape;
        buttons.row->addWidget(buttons.remove);
        buttons.row->addWidget(buttons.shape);
    }
    auto *cancel = new ActionButton(QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setLabel(QStringLiteral("Cancelar"));
    cancel->setAutoDefault(false);
    buttons.cancel = cancel;
    buttons.row->addWidget(cancel);
    if (canEdit) {
        auto *save = new ActionButton(QStringLiteral("filled"));
        save->setObjectName(QStringLiteral("saveButton"));
        save->setLabel(QStringLiteral("Salvar"));
        // As the default button, save reacts to Enter in the dialog's fields. Otherwise none of
        // the buttons here does.
        if (saveIsDefault)
            save->setDefault(true);
        else
            save->setAutoDefault(false);
        buttons.save = save;
        buttons.row->addWidget(save);
    }
    return buttons;
}

// `module` and `paddocks` are moved into members, so the body reads only those. The widgets are
// created without a parent and get one when they are placed in a layout or scroll area.
ModuleEditDialog::ModuleEditDialog(bool canEdit, db::ModuleRow module, QList<db::PaddockRow> paddocks,
                                   QWidget *parent)
    : QDialog(parent)
    , m_canEdit(canEdit)
    , m_module(std::move(module))
    , m_paddocks(std::move(paddocks))
    , m_name(new QLineEdit)
    , m_usable(new QLineEdit)
    , m_manualRow(new SwitchRow(QStringLiteral("manualSwitch"), QStringLiteral("Definir área manualmente")))
    , m_marked(new QLabel)
    , m_left(new QWidget)
    , m_right(new QWidget)
    , m_scroll(new QScrollArea)
{
    setObjectName(QStringLiteral("moduleEditDialog"));
    setWindowTitle(QStringLiteral("Editar módulo"));

    // Start-up: the stored name, manual flag and marks; the usable area as
    // stored when it is typed by hand, else the automatic one.
    m_manual = m_module.usableAreaManual;
    // Filled before anything else reads the marks: autoHa() needs them for the opening area just
    // below, and buildMarks() for the check boxes.
    for (const db::PaddockRow &paddock : m_paddocks)
        m_counts.insert(paddock.id, paddock.countsInModuleStocking);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setText(m_module.name);
    m_usable->setObjectName(QStringLiteral("usableAreaField"));
    m_usable->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // A manual module without a stored area falls back to the automatic one, so the operator has a
    // figure to start from.
    m_usable->setText(m_manual && m_module.usableAreaHa ? fixed2(m_module.usableAreaHa) : fixed2(autoHa()));

    buildLeft();
    buildRight();

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("dialogFields"));
    m_columns = new QGridLayout(content);
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_columns->setAlignment(Qt::AlignTop);
    m_scroll->setObjectName(QStringLiteral("dialogScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(content);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Comes after setWidget(), which turns the background fill of its widget on.
    content->setAutoFillBackground(false);
    // Places both halves for the first time. The resize events that follow switch to one column if
    // the width requires it.
    arrange(true);

    // Actions: the writing ones only with the permission.
    const MapDialogButtons buttons = mapDialogButtons(m_canEdit, true);
    // The three writing buttons exist only with this flag, so the connections depend on it as
    // well.
    if (m_canEdit) {
        connect(buttons.remove, &QPushButton::clicked, this, [this] { askDelete(); });
        connect(buttons.shape, &QPushButton::clicked, this, [this] { finishWith(MapEntityEditAction::EditShape); });
        connect(buttons.save, &QPushButton::clicked, this, &ModuleEditDialog::save);
    }
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Without the permission the fields stay readable but cannot be changed; the paddock marks are
    // disabled in buildMarks().
    m_name->setEnabled(m_canEdit);
    m_usable->setEnabled(m_canEdit);
    m_manualRow->toggle()->setEnabled(m_canEdit);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kDialogMargin, 22, kDialogMargin, 18);
    column->setSpacing(14);
    column->addWidget(mapDialogHeading(QStringLiteral("Editar módulo")));
    column->addWidget(m_scroll, 1);
    column->addLayout(buttons.row);
    // Fills the marked line before the size hint below is taken, because its wrapped text adds to
    // the height.
    refreshMarked();

    m_snack = new SnackBar(this);

    // As wide as the content asks, while the screen leaves room.
    int width = kContentWidth + 2 * kDialogMargin;
    // Keeps 32 pixels of the screen's width free: a screen 600 wide allows at most 568. The limit
    // does not drop below 320.
    if (const QScreen *shown = parent ? parent->screen() : screen())
        width = std::min(width, std::max(320, shown->availableGeometry().width() - 32));
    resize(width, sizeHint().height());
}

// Left: the name and the areas.
void ModuleEditDialog::buildLeft()
{
    auto *left = new QVBoxLayout(m_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(8);
    left->addWidget(makeCaption(QStringLiteral("Nome")));
    left->addWidget(m_name);
    left->addSpacing(4);
    // Neither of these two rows depends on the marks, so they are written once and need no
    // refresh.
    left->addWidget(valueRow(QStringLiteral("Área total do módulo"), mapAreaText(m_module.areaHa), "moduleAreaValue"));
    left->addWidget(valueRow(QStringLiteral("Piquetes neste módulo"), mapAreaText(paddocksArea(m_paddocks)),
                             "paddocksAreaValue"));
    left->addStretch();
}

// Right: the marks, the marked line, the usable area and its switch.
void ModuleEditDialog::buildRight()
{
    auto *right = new QVBoxLayout(m_right);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    // Without paddocks there is no list, and fitContent() skips the marks' scroll area.
    if (!m_paddocks.isEmpty())
        right->addWidget(buildMarks());
    m_marked->setObjectName(QStringLiteral("markedLine"));
    m_marked->setTextFormat(Qt::PlainText);
    m_marked->setWordWrap(true);
    right->addWidget(m_marked);
    right->addWidget(makeCaption(QStringLiteral("Área utilizável (ha)")));
    right->addWidget(m_usable);
    right->addWidget(m_manualRow);
    right->addStretch();
    m_manualRow->toggle()->setChecked(m_manual);
    m_manualRow->description()->setText(m_manual ? kManualSubtitle : kAutoSubtitle);
    // Connected after setChecked(), so that showing the stored state does not run setManual().
    connect(m_manualRow->toggle(), &QCheckBox::toggled, this, &ModuleEditDialog::setManual);
}

// The paddocks' marks with their areas, in a scroll area of their own.
QScrollArea *ModuleEditDialog::buildMarks()
{
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("paddockMarks"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 4, 0);
    rows->setSpacing(2);
    for (const db::PaddockRow &paddock : m_paddocks) {
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *mark = new QCheckBox(paddock.name);
        mark->setObjectName(QStringLiteral("paddockMark"));
        mark->setProperty("paddockId", paddock.id);
        // Each paddock was entered in m_counts by the constructor; the fallback matches the one in
        // autoHa(), so a box and the sum cannot disagree.
        mark->setChecked(m_counts.value(paddock.id, true));
        mark->setEnabled(m_canEdit);
        auto *area = new QLabel(mapAreaText(paddock.areaHa));
        area->setTextFormat(Qt::PlainText);
        line->addWidget(mark, 1);
        line->addWidget(area);
        rows->addWidget(row);
        // The lambda outlives the loop, so it gets its own copy of the id.
        const QString id = paddock.id;
        connect(mark, &QCheckBox::toggled, this, [this, id](bool checked) { setMark(id, checked); });
    }
    rows->addStretch();
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("paddockMarksScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    // Remembered for fitContent(), which sets its height from the list.
    m_marksScroll = scroll;
    return scroll;
}

// The style and its fonts have been applied by the time a widget is shown, so the size hints
// measured now are the final ones.
void ModuleEditDialog::showEvent(QShowEvent *event)
{
    fitContent();
    QDialog::showEvent(event);
}

// Works from the inside out: the height of the marks' list is part of the content's size hint,
// which in turn is part of the dialog's. Changing this order would measure outdated heights.
void ModuleEditDialog::fitContent()
{
    if (m_marksScroll) {
        QWidget *list = m_marksScroll->widget();
        list->adjustSize();
        // A short list takes only the height it needs; a long one stops at the limit and scrolls.
        m_marksScroll->setFixedHeight(std::min(kPaddockListMaxHeight, list->sizeHint().height()));
    }
    QWidget *content = m_scroll->widget();
    content->adjustSize();
    // A minimum and not a fixed height, so the fields can still grow when the operator enlarges
    // the dialog.
    m_scroll->setMinimumHeight(std::min(kMaxContentHeight, content->sizeHint().height()));
    resize(width(), sizeHint().height());
}

// Works from the module's area and the current marks only, never from the text in the usable area
// field. A paddock missing from m_counts is taken as marked.
std::optional<double> ModuleEditDialog::autoHa() const
{
    QList<map::PaddockAreaEntry> entries;
    for (const db::PaddockRow &paddock : m_paddocks)
        entries.append({paddock.areaHa, m_counts.value(paddock.id, true)});
    return map::moduleUsableAreaHa(m_module.areaHa, entries, false);
}

void ModuleEditDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    const int available = event->size().width() - 2 * kDialogMargin;
    const bool before = m_twoColumns;
    arrange(available >= kTwoColumnsFrom);
    // Fitting is needed only when the columns changed, as that alters the content's height.
    // fitContent() resizes the dialog again but keeps the width, so the nested event finds the
    // same arrangement and the chain ends. Before the dialog is visible, showEvent() does this
    // work.
    if (before != m_twoColumns && isVisible())
        fitContent();
}

void ModuleEditDialog::arrange(bool twoColumns)
{
    // The count lets the first call through, when the grid is still empty and the flag may already
    // equal the wanted value.
    if (twoColumns == m_twoColumns && m_columns->count() > 0)
        return;
    m_twoColumns = twoColumns;
    m_columns->removeWidget(m_left);
    m_columns->removeWidget(m_right);
    // Stretch factors stay with the grid when widgets leave it. Without this reset, an empty
    // second column would still claim half the width in the one-column layout.
    m_columns->setColumnStretch(0, 0);
    m_columns->setColumnStretch(1, 0);
    if (twoColumns) {
        m_columns->setHorizontalSpacing(16);
        m_columns->addWidget(m_left, 0, 0, Qt::AlignTop);
        m_columns->addWidget(m_right, 0, 1, Qt::AlignTop);
        m_columns->setColumnStretch(0, 1);
        m_columns->setColumnStretch(1, 1);
    } else {
        m_columns->setVerticalSpacing(12);
        m_columns->addWidget(m_left, 0, 0);
        m_columns->addWidget(m_right, 1, 0);
        m_columns->setColumnStretch(0, 1);
    }
}

// The mark is stored first because both lines below are computed from m_counts. In manual mode the
// marked line follows, but the typed area is left alone.
void ModuleEditDialog::setMark(const QString &paddockId, bool counts)
{
    m_counts.insert(paddockId, counts);
    refreshMarked();
    if (!m_manual)
        writeAutoArea();
}

// Switching to manual keeps the figure in the field as a starting point. Switching back replaces
// whatever was typed with the automatic area.
void ModuleEditDialog::setManual(bool manual)
{
    m_manual = manual;
    m_manualRow->description()->setText(manual ? kManualSubtitle : kAutoSubtitle);
    if (!manual)
        writeAutoArea();
}

void ModuleEditDialog::writeAutoArea()
{
    m_usable->setText(fixed2(autoHa()));
}

void ModuleEditDialog::refreshMarked()
{
    QString line = QStringLiteral("Marcados: ") + mapAreaText(autoHa());
    if (m_module.areaHa && *m_module.areaHa > 0 && !m_paddocks.isEmpty()) {
        // Counts all paddocks, marked or not, so changing marks does not alter it. With a module
        // of 100 ha and paddocks of 80 ha it is 20; with paddocks of 105 ha it stops at 0 instead
        // of going negative.
        const double outside = std::max(0.0, *m_module.areaHa - paddocksArea(m_paddocks).value_or(0));
        line += QStringLiteral(" · Fora dos piquetes: ") + mapAreaText(outside);
    }
    m_marked->setText(line);
}

void ModuleEditDialog::save()
{
    const QString name = m_name->text().trimmed();
    // A blank name keeps the dialog open and stores no result.
    if (name.isEmpty())
        return;
    // In automatic mode the area is calculated anew, so the saved number is not limited to the two
    // decimals shown in the field.
    const std::optional<double> area = m_manual ? typedArea(m_usable->text()) : autoHa();
    // Catches unreadable or non-positive typed text as well as an automatic area of none or zero.
    // The dialog stays open with the inputs as they are.
    if (!area || *area <= 0) {
        m_snack->showMessage(kAreaMessage, kMessageDuration);
        return;
    }
    // Stored before accept(), since the result is read once the dialog has finished.
    m_result = ModuleEditResult{MapEntityEditAction::Save, name, m_manual, area, m_counts};
    accept();
}

// Asks first and ends this dialog only on a yes. The click handler does not wait for the task, so
// it continues on its own after the question is answered.
QCoro::Task<> ModuleEditDialog::askDelete()
{
    QPointer<ModuleEditDialog> self(this);
    const QString text = QStringLiteral("Excluir o módulo «%1»? Os piquetes internos também serão removidos.")
                             .arg(m_module.name);
    const bool confirmed = co_await confirmMapDeletion(this, text);
    // During the question the dialog may have been destroyed or closed. `self` is tested first,
    // because isVisible() would otherwise be called on a destroyed object.
    if (!self || !confirmed || !isVisible())
        co_return;
    finishWith(MapEntityEditAction::Delete);
}

// Ends the dialog for the actions other than saving. Name and area are passed as stored, so
// unsaved typing in those fields is dropped, while the manual flag and the marks are passed as
// they stand.
void ModuleEditDialog::finishWith(MapEntityEditAction action)
{
    m_result = ModuleEditResult{action, m_module.name, m_manual, m_module.usableAreaHa, m_counts};
    accept();
}

QCoro::Task<std::optional<ModuleEditResult>> showModuleEditDialog(bool canEdit, QWidget *parent,
                                                                  db::ModuleRow module,
                                                                  QList<db::PaddockRow> paddocks)
{
    QPointer<ModuleEditDialog> dialog = new ModuleEditDialog(canEdit, std::move(module), std::move(paddocks), parent);
    // The result is read after the dialog has closed, so closing must not delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    const auto answer = co_await takeAnswer(dialog, [](ModuleEditDialog &shown) { return shown.editResult(); });
    // Two layers of optional become one: no answer from the dialog and an answer without a result
    // both come back as none.
    co_return answer.value_or(std::nullopt);
}

} // namespace bovira
