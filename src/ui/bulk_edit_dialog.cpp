/*
 * Lets the operator choose new values for a group of animals and writes them in a single local
 * update. The farm, paddock and removal choices depend on one another, so they are held in
 * members: each handler changes the members and calls render, which rebuilds what the drop-downs
 * show. The other fields keep their value in their own widget until changeSet gathers everything.
 * Submitting locks the dialog until the update ends, then either closes it with a summary or shows
 * the failure and leaves the choices in place. The function at the end opens the dialog, waits for
 * it and returns the summary.
 */
#include "ui/bulk_edit_dialog.h"

#include "config/bovira_theme.h"
#include "data/cattle/herd_codes.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "providers/service_container.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/card.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/material_icons.h"
#include "util/attempt.h"
#include "util/errors.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace bovira {

namespace {

const QString kNoChange = QStringLiteral("— não alterar —");
// This value and the next only mark an entry of their drop-down. They are compared inside the
// dialog and reach the update as a plain true or false.
const QString kNewMapLot = QStringLiteral("1");
const QString kRemoveFromPaddock = QStringLiteral("remove");
constexpr int kFieldSpacing = 12;

// The value a drop-down shows; none for "— não alterar —".
std::optional<QString> chosenData(const QComboBox *box)
{
    // The first entry of each drop-down is added without data, so its data is invalid and means
    // that the field stays as it is.
    const QVariant data = box->currentData();
    if (!data.isValid())
        return std::nullopt;
    return data.toString();
}

void showValue(QComboBox *box, const std::optional<QString> &value)
{
    // A value that is not in the list gives -1, which is raised to 0, the entry for no change. The
    // same entry shows when there is no value.
    const int index = value ? box->findData(*value) : 0;
    box->setCurrentIndex(qMax(0, index));
}

} // namespace

BulkEditDialog::BulkEditDialog(ServiceContainer &services, QList<db::FarmRow> farms, QList<db::PaddockRow> paddocks,
                               QList<db::CattleRow> animals, QWidget *parent)
    : QDialog(parent)
    , m_services(services)
    , m_farms(std::move(farms))
    , m_paddocks(std::move(paddocks))
    , m_animals(std::move(animals))
    , m_close(new QToolButton)
    , m_mixedFarms(makeCaption(QStringLiteral("Animais de fazendas diferentes: use «Mover para fazenda» e/ou um "
                                              "piquete da fazenda de destino.")))
    , m_fieldsArea(new QWidget)
    , m_grid(new QGridLayout(m_fieldsArea))
    , m_farm(dropDown("farmField"))
    , m_paddock(dropDown("paddockField"))
    , m_location(dropDown("locationField"))
    , m_mapLot(dropDown("mapLotField"))
    , m_status(dropDown("statusField"))
    , m_breed(dropDown("breedField"))
    , m_sex(dropDown("sexField"))
    , m_category(dropDown("categoryField"))
    , m_pregnancy(dropDown("pregnancyField"))
    , m_brand(new QLineEdit)
    , m_error(makeErrorLabel("error"))
    , m_apply(new ActionButton(QStringLiteral("filled")))
    , m_cancel(new ActionButton(QStringLiteral("outlined")))
{
    setObjectName(QStringLiteral("bulkEditDialog"));
    setWindowTitle(QStringLiteral("Alterar em lote"));
    setWindowModality(Qt::WindowModal);
    setMaximumSize(kMaxWidth, kMaxHeight);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(10);
    addHead(column);
    column->addWidget(buildFields(), 1);
    addFoot(column);

    resize(kMaxWidth, kMaxHeight);
    // Must come after the fields are built: it fills the paddock list and sets the first state of
    // widgets that have to be in place by then.
    render();
}

BulkEditDialog::~BulkEditDialog() = default;

// The head: title and close button, the count, and the warning for animals
// of several farms.
void BulkEditDialog::addHead(QVBoxLayout *column)
{
    QLabel *title = makeTitleLabel(QStringLiteral("Alterar em lote"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    title->setFont(titleFont);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setToolTip(QStringLiteral("Fechar"));
    m_close->setProperty("variant", QStringLiteral("icon"));
    m_close->setIcon(MaterialIcons::themedIcon(QStringLiteral("close"), ThemeColor::Muted));
    m_close->setIconSize(QSize(20, 20));
    m_close->setCursor(Qt::PointingHandCursor);
    // The close button takes the same way out as the cancel button, so reject can refuse both
    // while an apply runs.
    connect(m_close, &QToolButton::clicked, this, &BulkEditDialog::reject);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(title, 1);
    head->addWidget(m_close, 0, Qt::AlignTop);
    QLabel *count = makeCaption(QStringLiteral("%1 animal(is) selecionado(s). Escolha os campos a alterar.")
                                    .arg(m_animals.size()));
    count->setObjectName(QStringLiteral("countLine"));
    m_mixedFarms->setObjectName(QStringLiteral("mixedFarmsWarning"));
    m_mixedFarms->setProperty("role", QStringLiteral("warning"));
    column->addLayout(head);
    column->addWidget(count);
    column->addWidget(m_mixedFarms);
}

// The fields, in a scroll area.
QScrollArea *BulkEditDialog::buildFields()
{
    const DomainLabels labels(appLocalizationsFor(m_services.localePreference().value()));
    for (const db::FarmRow &farm : m_farms)
        m_farm->addItem(farm.name, farm.id);
    m_location->addItem(QStringLiteral("Remover do piquete"), kRemoveFromPaddock);
    m_mapLot->addItem(QStringLiteral("Criar novo lote (mesmo piquete)"), kNewMapLot);
    // Here and in the lists below the label is what the operator reads, and the code kept as the
    // entry's data is what goes into the update.
    for (const QString &code : cattle::HerdCodes::kStatuses)
        m_status->addItem(labels.status(code), code);
    for (const QString &code : cattle::HerdCodes::kBreeds)
        m_breed->addItem(labels.breed(code), code);
    for (const QString &code : cattle::HerdCodes::kSexes)
        m_sex->addItem(labels.sex(code), code);
    for (const QString &code : cattle::HerdCodes::kCategories)
        m_category->addItem(labels.category(code), code);
    for (const QString &code : cattle::HerdCodes::kPregnancies) {
        if (!code.isEmpty()) // "not specified" cannot be set here
            m_pregnancy->addItem(labels.pregnancy(code), code);
    }
    m_brand->setObjectName(QStringLiteral("brandField"));
    m_brand->setPlaceholderText(kNoChange);
    m_brand->setInputMethodHints(Qt::ImhUppercaseOnly);
    QLineEdit *parents[2] = {new QLineEdit, new QLineEdit};
    parents[0]->setObjectName(QStringLiteral("sireField"));
    parents[1]->setObjectName(QStringLiteral("damField"));
    for (QLineEdit *parentBox : parents) {
        parentBox->setText(QStringLiteral("Em breve (sync pai/mãe)"));
        parentBox->setReadOnly(true);
        parentBox->setFocusPolicy(Qt::NoFocus);
    }

    // The order of this list is the order on screen: arrangeFields derives each box's row and
    // column from its index.
    m_fields = {
        field(QStringLiteral("Mover para fazenda"), m_farm),
        field(QStringLiteral("Mover para piquete"), m_paddock),
        field(QStringLiteral("Localização"), m_location),
        field(QStringLiteral("Lote no mapa"), m_mapLot,
              QStringLiteral("Separa os selecionados em um pin novo no mapa, sem tirar do piquete. Depois use "
                             "Aplicar alterações.")),
        field(QStringLiteral("Status"), m_status),
        field(QStringLiteral("Raça"), m_breed),
        field(QStringLiteral("Sexo"), m_sex),
        field(QStringLiteral("Categoria"), m_category),
        field(QStringLiteral("Prenhez"), m_pregnancy),
        field(QStringLiteral("Marca a fogo"), m_brand),
        field(QStringLiteral("Pai"), parents[0]),
        field(QStringLiteral("Mãe"), parents[1]),
    };
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(kFieldSpacing);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("fieldsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(m_fieldsArea);
    // The fields stand on the dialog's own surface.
    scroll->viewport()->setAutoFillBackground(false);
    m_fieldsArea->setAutoFillBackground(false);
    // The width of the viewport, not of the dialog, decides the number of columns, because a
    // vertical scroll bar takes its share of it.
    scroll->viewport()->installEventFilter(this);
    // Puts the boxes in the grid for the first time, and so gives them their parent; later calls
    // only move them.
    arrangeFields(2);

    // The activated signal comes only from the operator's choice, not from setCurrentIndex. The
    // handlers can therefore call render, which sets these same boxes, without being called again.
    connect(m_farm, &QComboBox::activated, this, [this] { chooseFarm(chosenData(m_farm)); });
    connect(m_paddock, &QComboBox::activated, this, [this] { choosePaddock(chosenData(m_paddock)); });
    connect(m_location, &QComboBox::activated, this,
            [this] { chooseLocation(chosenData(m_location) == kRemoveFromPaddock); });
    return scroll;
}

// The foot: the note, the failure of an apply and the buttons.
void BulkEditDialog::addFoot(QVBoxLayout *column)
{
    QLabel *note = makeDescription(QStringLiteral("Apenas os campos preenchidos serão alterados nos animais "
                                                  "selecionados."));
    note->setObjectName(QStringLiteral("note"));
    m_apply->setObjectName(QStringLiteral("applyButton"));
    m_apply->setLabel(QStringLiteral("Aplicar alterações"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setLabel(QStringLiteral("Cancelar"));
    // Buttons in a dialog are pressed by Enter unless this is turned off. Without it, Enter in the
    // brand field could start the apply.
    m_apply->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    connect(m_apply, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_cancel, &QPushButton::clicked, this, &BulkEditDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);

    column->addWidget(note);
    column->addWidget(m_error);
    column->addLayout(buttons);
}

QComboBox *BulkEditDialog::dropDown(const char *objectName)
{
    auto *box = new ElidedComboBox;
    box->setObjectName(QLatin1String(objectName));
    // The entry for no change must stay first and without data: showValue falls back to index 0
    // and chosenData reads the missing data as no choice.
    box->addItem(kNoChange);
    return box;
}

QWidget *BulkEditDialog::field(const QString &label, QWidget *control, const QString &hint)
{
    auto *box = new QWidget;
    // The names derive from the control's, so the control must be named before it comes here:
    // "mapLotField" gives "mapLotFieldBox" and "mapLotFieldHint".
    box->setObjectName(control->objectName() + QStringLiteral("Box"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *caption = makeCaption(label);
    caption->setBuddy(control);
    column->addWidget(caption);
    column->addWidget(control);
    if (!hint.isEmpty()) {
        QLabel *help = makeDescription(hint);
        help->setObjectName(control->objectName() + QStringLiteral("Hint"));
        column->addWidget(help);
    }
    // Takes up the spare height, so that a box beside a taller one with a hint keeps its caption
    // and control at the top.
    column->addStretch();
    return box;
}

void BulkEditDialog::arrangeFields(int columns)
{
    if (columns == m_columns)
        return;
    m_columns = columns;
    // This only takes the boxes out of the layout; they stay children of the fields area and are
    // placed again below.
    for (QWidget *box : std::as_const(m_fields))
        m_grid->removeWidget(box);
    // Fills the grid row by row. Index 5 goes to row 2, column 1 with two columns, and to row 5,
    // column 0 with one.
    for (int index = 0; index < m_fields.size(); ++index)
        m_grid->addWidget(m_fields.at(index), index / columns, index % columns);
    // With a single column the second one loses its stretch; it would otherwise keep half the
    // width although it is empty.
    for (int column = 0; column < 2; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
}

bool BulkEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        const int width = static_cast<QWidget *>(watched)->width();
        // A width of exactly kTwoColumnsAbove still gives one column. The call is cheap on each
        // resize, as arrangeFields returns when the number has not changed.
        arrangeFields(width > kTwoColumnsAbove ? 2 : 1);
    }
    return QDialog::eventFilter(watched, event);
}

// Each farm appears once, in the order of its first animal. Callers go by the size: none, a single
// farm, or a mixed selection.
QStringList BulkEditDialog::selectedFarmIds() const
{
    QStringList ids;
    for (const db::CattleRow &animal : m_animals) {
        if (!ids.contains(animal.farmId))
            ids << animal.farmId;
    }
    return ids;
}

// Returns an empty text for a farm that is not in the list; the paddock's label then leaves the
// farm out.
QString BulkEditDialog::farmName(const QString &farmId) const
{
    for (const db::FarmRow &farm : m_farms) {
        if (farm.id == farmId)
            return farm.name;
    }
    return {};
}

// Offers the paddocks of the farm the animals will be on. A chosen farm decides alone; without
// one, the animals' own farms do, and with no animals every paddock is offered. For animals of
// farms A and B the paddocks of both are listed, and once C is chosen only those of C.
QList<db::PaddockRow> BulkEditDialog::offeredPaddocks() const
{
    const QStringList farms = selectedFarmIds();
    std::optional<QString> target = m_farmChoice;
    if (!target && farms.size() == 1)
        target = farms.first();
    if (!target && farms.isEmpty())
        return m_paddocks;
    QList<db::PaddockRow> offered;
    for (const db::PaddockRow &paddock : m_paddocks) {
        if (target ? paddock.farmId == *target : farms.contains(paddock.farmId))
            offered << paddock;
    }
    return offered;
}

void BulkEditDialog::chooseFarm(const std::optional<QString> &farmId)
{
    m_farmChoice = farmId;
    // A paddock chosen earlier cannot stay when it lies on another farm than the one now chosen.
    if (m_paddockChoice && m_farmChoice) {
        const auto paddock = std::find_if(m_paddocks.cbegin(), m_paddocks.cend(), [&](const db::PaddockRow &row) {
            return row.id == *m_paddockChoice;
        });
        if (paddock != m_paddocks.cend() && paddock->farmId != *m_farmChoice)
            m_paddockChoice.reset();
    }
    // A paddock that is no longer offered is let go: what the field shows is
    // what an apply writes.
    if (m_paddockChoice) {
        // This also covers a farm choice taken back. With animals of farm A, farm B chosen and a
        // paddock of B, going back to no change offers only A's paddocks, so the paddock of B is
        // dropped.
        const QList<db::PaddockRow> offered = offeredPaddocks();
        const bool stillOffered = std::any_of(offered.cbegin(), offered.cend(), [&](const db::PaddockRow &row) {
            return row.id == *m_paddockChoice;
        });
        if (!stillOffered)
            m_paddockChoice.reset();
    }
    render();
}

void BulkEditDialog::choosePaddock(const std::optional<QString> &paddockId)
{
    m_paddockChoice = paddockId;
    // Moving to a paddock and removing from the paddock exclude each other, and the later choice
    // wins. Setting the paddock back to no change leaves a chosen removal as it is.
    if (m_paddockChoice)
        m_removeFromPaddock = false;
    render();
}

void BulkEditDialog::chooseLocation(bool removeFromPaddock)
{
    m_removeFromPaddock = removeFromPaddock;
    // The other half of the same rule: asking for removal drops the chosen paddock, so an update
    // never carries both.
    if (m_removeFromPaddock)
        m_paddockChoice.reset();
    render();
}

// Gathers what an apply would write. A value left unset means that the field was not chosen. Farm,
// paddock and removal come from the members that the handlers keep consistent, the rest straight
// from the widgets.
cattle::BulkUpdate BulkEditDialog::changeSet() const
{
    cattle::BulkUpdate update;
    for (const db::CattleRow &animal : m_animals)
        update.cattleIds << animal.id;
    update.farmId = m_farmChoice;
    update.paddockId = m_paddockChoice;
    update.clearPaddock = m_removeFromPaddock;
    update.newMapLot = chosenData(m_mapLot) == kNewMapLot;
    update.status = chosenData(m_status);
    update.breed = chosenData(m_breed);
    update.sex = chosenData(m_sex);
    update.category = chosenData(m_category);
    update.pregnancyStatus = chosenData(m_pregnancy);
    const QString brand = m_brand->text().trimmed();
    // A brand that is empty or only spaces counts as no change, so this dialog cannot blank the
    // brand.
    if (!brand.isEmpty())
        update.branding = brand;
    return update;
}

// Asks the same change set that an apply writes, so the two cannot disagree about what counts as a
// choice. The animals' ids are not counted.
bool BulkEditDialog::hasChoice() const
{
    const cattle::BulkUpdate update = changeSet();
    return update.farmId || update.paddockId || update.status || update.breed || update.sex || update.category
           || update.pregnancyStatus || update.clearPaddock || update.newMapLot || update.branding;
}

// Counts of zero are left out, and the brackets with them when nothing remains. With 5 updated, 3
// moved and 1 new lot the text begins "5 animal(is) atualizado(s) (3 movido(s), 1 lote(s) novo(s)
// no mapa)".
QString BulkEditDialog::summaryText(const cattle::BulkUpdateResult &result)
{
    QString text = QStringLiteral("%1 animal(is) atualizado(s)").arg(result.updated);
    QStringList parts;
    if (result.moved > 0)
        parts << QStringLiteral("%1 movido(s)").arg(result.moved);
    if (result.farmChanged > 0)
        parts << QStringLiteral("%1 transferido(s) de fazenda").arg(result.farmChanged);
    if (result.lotsCreated > 0)
        parts << QStringLiteral("%1 lote(s) novo(s) no mapa").arg(result.lotsCreated);
    if (!parts.isEmpty())
        text += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    return text + QStringLiteral(". Sincronize para enviar.");
}

// Runs one apply from check to result. applyFinished is sent after success and after failure, but
// not when the call stops early because an apply is running, nothing is chosen or the dialog is
// gone.
QCoro::Task<> BulkEditDialog::submit()
{
    if (m_busy)
        co_return;
    if (!hasChoice()) {
        showLine(m_error, QStringLiteral("Selecione ao menos um campo para alterar."));
        co_return;
    }
    const cattle::BulkUpdate update = changeSet();
    setBusy(true);
    showLine(m_error, QString());
    // The dialog may be destroyed during the wait, for instance along with its parent; after it,
    // no member is touched before this pointer is checked.
    QPointer<BulkEditDialog> self(this);
    // This local copy of the shared pointer keeps the repository alive until the update has ended,
    // even if the dialog goes first.
    const std::shared_ptr<cattle::CattleRepository> cattle = m_services.cattleRepository();
    const Attempt<cattle::BulkUpdateResult> result = co_await attempt(cattle->bulkUpdateLocal(update));
    if (!self)
        co_return;
    setBusy(false);
    if (result.value) {
        // Stored before the dialog is accepted, because the waiting caller reads it once the
        // dialog has closed.
        m_summary = summaryText(*result.value);
        Q_EMIT applyFinished();
        accept();
        co_return;
    }
    // The dialog stays open and setBusy has enabled the fields again, with the choices untouched,
    // so the operator can correct them or try once more.
    showLine(m_error, result.failure.value_or(QString()));
    Q_EMIT applyFinished();
}

void BulkEditDialog::setBusy(bool busy)
{
    // Only the flag changes here; render turns it into disabled fields and buttons.
    m_busy = busy;
    render();
}

// Escape, the close button and the cancel button all end here, and do nothing while an apply runs.
void BulkEditDialog::reject()
{
    // One apply at a time, seen to its end.
    if (!m_busy)
        QDialog::reject();
}

void BulkEditDialog::closeEvent(QCloseEvent *event)
{
    // Closing the window itself arrives as this event, which has to be ignored for the window to
    // stay open during an apply.
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void BulkEditDialog::fillPaddocks()
{
    // Clearing the list also loses the entry shown, so the caller must set the chosen paddock
    // again afterwards, as render does. The entry for no change goes back in first, at index 0.
    m_paddock->clear();
    m_paddock->addItem(kNoChange);
    for (const db::PaddockRow &paddock : offeredPaddocks()) {
        const QString farm = farmName(paddock.farmId);
        const QString place = paddock.moduleName + QStringLiteral(" → ") + paddock.name;
        const QString label = farm.isEmpty() ? place : farm + QStringLiteral(" — ") + place;
        m_paddock->addItem(label, paddock.id);
        // The label holds farm, module and paddock and can be wider than the list, so it is also
        // given as the entry's tooltip.
        m_paddock->setItemData(m_paddock->count() - 1, label, Qt::ToolTipRole);
    }
}

// Brings the widgets in line with the members and may be called at any time. The drop-downs that
// have no member, and the brand, keep what the operator set; they are only enabled or disabled
// here.
void BulkEditDialog::render()
{
    m_mixedFarms->setVisible(selectedFarmIds().size() >= 2);
    showValue(m_farm, m_farmChoice);
    fillPaddocks();
    // Has to follow fillPaddocks, which has just rebuilt the list and lost its selection.
    showValue(m_paddock, m_paddockChoice);
    // Index 1 is the removal entry, the only one added after the entry for no change.
    m_location->setCurrentIndex(m_removeFromPaddock ? 1 : 0);

    // While an apply runs nothing can change: what it writes is what shows.
    for (QWidget *box : std::as_const(m_fields))
        box->setEnabled(!m_busy);
    m_close->setEnabled(!m_busy);
    m_cancel->setAllowed(!m_busy);
    m_apply->setAllowed(!m_busy);
    m_apply->setLabel(m_busy ? QStringLiteral("Aplicando…") : QStringLiteral("Aplicar alterações"));
}

QCoro::Task<std::optional<QString>> showBulkEditDialog(QWidget *parent, ServiceContainer &services,
                                                       QList<db::FarmRow> farms, QList<db::PaddockRow> paddocks,
                                                       QList<db::CattleRow> animals)
{
    // The parent owns the dialog and may delete it during the wait, so it is looked at again only
    // through this pointer.
    QPointer<BulkEditDialog> dialog =
        new BulkEditDialog(services, std::move(farms), std::move(paddocks), std::move(animals), parent);
    BulkEditDialog *opened = dialog;
    const int result = co_await openDialog(opened);
    std::optional<QString> summary;
    if (dialog) {
        // Only an accepted dialog gives a summary. After a cancel, or when the dialog was
        // destroyed, the caller gets no value.
        if (result == QDialog::Accepted)
            summary = dialog->summary();
        // The dialog does not delete itself on closing. It is removed later from the event loop,
        // so that a handler of its own still running can end first.
        dialog->deleteLater();
    }
    co_return summary;
}

} // namespace bovira
