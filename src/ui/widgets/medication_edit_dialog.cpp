/*
 * Builds the form for one medication entry and turns its inputs into a draft. The constructor
 * fills the state and number fields first, then the choices, then the layout, because each step
 * uses widgets the one before it made. Later edits that touch a dose or cost input end in
 * refresh(), which works out both previews from the current state. Saving and deleting record an
 * outcome before they close the dialog, and the coroutine at the end reads that outcome once the
 * dialog has finished.
 */
#include "ui/widgets/medication_edit_dialog.h"

#include "data/brete/medication_cards.h"
#include "ui/widgets/dialog_result.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/form_card.h"
#include "ui/widgets/segmented_choice.h"
#include "ui/widgets/snack_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace bovira {

namespace {

using namespace brete;

// A caption over its field.
QWidget *captioned(const QString &caption, QWidget *field)
{
    // Adding the field to this layout makes the box its parent, so hiding the box hides caption
    // and field together. refresh() relies on that for the per-kg row.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeCaption(caption));
    column->addWidget(field);
    return box;
}

// Plain text, because the previews are built with the unit, which the operator can type freely and
// which must not be read as markup.
QLabel *previewLabel(const char *objectName)
{
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("role", QStringLiteral("accent"));
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel *sectionCaption(const QString &text)
{
    QLabel *label = makeCaption(text);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// A null `variant` leaves the property unset, so the button keeps the standard look. Auto-default
// is off so that Enter in a text field does not press a button; in the custom unit field Enter has
// its own meaning.
QPushButton *actionButton(const char *objectName, const QString &text, const char *variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(QLatin1String(objectName));
    if (variant)
        button->setProperty("variant", QLatin1String(variant));
    button->setAutoDefault(false);
    return button;
}

} // namespace

// `initial` is moved into m_initial, so the body must read only the member. m_perKgRow and
// m_snackBar stay null until they are built further down; refresh() uses the first and save() the
// second, so neither may run before that.
MedicationEditDialog::MedicationEditDialog(std::optional<MedicationDraft> initial, const QStringList &units,
                                           std::optional<double> weightKg, bool canDelete, QWidget *parent)
    : QDialog(parent)
    , m_initial(std::move(initial))
    , m_weightKg(weightKg)
    , m_name(new QLineEdit)
    , m_kindBox(new ElidedComboBox)
    , m_doseBasisChoice(new SegmentedChoice)
    , m_unitBox(new ElidedComboBox)
    , m_perKgRow(nullptr)
    , m_customUnit(new QLineEdit)
    , m_dosePreview(previewLabel("medDosePreview"))
    , m_costBasisChoice(new SegmentedChoice)
    , m_costPreview(previewLabel("medCostPreview"))
    , m_snackBar(nullptr)
{
    setObjectName(QStringLiteral("medicationEditDialog"));
    const QString title = m_initial ? QStringLiteral("Editar medicamento") : QStringLiteral("Novo medicamento");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);

    // This order matters: openState() creates the three number edits, buildChoices() connects
    // them, and buildContent() places them and creates m_perKgRow.
    openState(units);
    buildChoices();
    QWidget *content = buildContent();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("medScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Has to follow setWidget(), which switches the background fill of its widget on.
    content->setAutoFillBackground(false);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The content has a fixed width and cannot scroll sideways, so room for the vertical bar is
    // added here. With a 16 pixel bar this is 440 + 16 + 8 = 464.
    scroll->setMinimumWidth(kContentWidth + scrollBar + 8);

    QPushButton *remove = actionButton("medDelete", QStringLiteral("Excluir"), "text");
    connect(remove, &QPushButton::clicked, this, &MedicationEditDialog::requestDelete);
    QPushButton *cancel = actionButton("medCancel", QStringLiteral("Cancelar"), "text");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QPushButton *saveButton = actionButton("medSave", QStringLiteral("Salvar"), "filled");
    connect(saveButton, &QPushButton::clicked, this, &MedicationEditDialog::save);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addWidget(remove);
    actions->addStretch();
    actions->addWidget(cancel);
    actions->addWidget(saveButton);

    QLabel *heading = makeTitleLabel(title);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    heading->setFont(headingFont);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(24, 20, 24, 16);
    page->setSpacing(16);
    page->addWidget(heading);
    page->addWidget(scroll, 1);
    page->addLayout(actions);
    // Once placed, so that it never shows as a window of its own.
    remove->setVisible(canDelete && m_initial && m_initial->id && !m_initial->id->isEmpty());

    m_snackBar = new SnackBar(this);
    // Runs before the height is measured, since hidden rows and previews take no room in the size
    // hint.
    refresh();
    // As tall as the content, but never taller than the window it opens over.
    const int wanted = content->sizeHint().height() + heading->sizeHint().height() + 140;
    const QWidget *host = parent ? parent->window() : nullptr;
    const int width = kContentWidth + scrollBar + 8 + 48;
    // 48 in the width is the left and right page margin. For the height, a host 700 high caps the
    // dialog at 660; for hosts below 400 the cap stays at 360, so the form keeps a usable height.
    resize(width, host ? qMin(wanted, qMax(360, host->height() - 40)) : wanted);
}

// The state as it opens, and the number fields with their stored values.
void MedicationEditDialog::openState(const QStringList &units)
{
    m_name->setObjectName(QStringLiteral("medName"));
    m_name->setText(m_initial ? m_initial->name : QString());
    m_kind = m_initial ? m_initial->kind : QStringLiteral("vaccine");
    m_doseBasis = m_initial ? m_initial->doseBasis : QString(dose_basis::kPerHead);
    m_costBasis = m_initial ? m_initial->costBasis : QString(cost_basis::kPerApplication);
    m_units = mergeVolumeUnits(units);
    m_unit = normalizeVolumeUnit(m_initial ? std::optional<QString>(m_initial->volumeUnit) : std::nullopt);
    // A stored unit that the merged list lacks is added at the end, so that the box can select it
    // and saving keeps it.
    if (!m_units.contains(m_unit))
        m_units.append(m_unit);

    // `shown` keeps the exact text put into the field, which valueOf() later compares with. The
    // text is set before any signal is connected, so opening does not trigger refresh().
    const auto openNumber = [this](NumberField &field, const char *objectName, std::optional<double> stored) {
        field.edit = numberEdit(objectName);
        field.stored = stored;
        field.shown = shownNumber(stored);
        field.edit->setText(field.shown);
    };
    // A stored dose of zero or less opens as an empty field. build() reads an empty dose as 0.0,
    // so an entry stored with 0 is saved with 0 again.
    std::optional<double> storedDose;
    if (m_initial && m_initial->doseAmount > 0)
        storedDose = m_initial->doseAmount;
    openNumber(m_dose, "medDose", storedDose);
    openNumber(m_perKg, "medPerKg", m_initial ? m_initial->weightPerDoseKg : std::nullopt);
    openNumber(m_cost, "medCost", m_initial ? m_initial->costAmount : std::nullopt);

}

// The choices and what each changes.
void MedicationEditDialog::buildChoices()
{
    // Kind: the table's labels; a code outside the table shows no choice.
    m_kindBox->setObjectName(QStringLiteral("medKind"));
    for (const MedicationKind &kind : medicationKinds())
        m_kindBox->addItem(kind.label, kind.code);
    // findData() gives -1 for an unknown code, which leaves the box without a selection. m_kind
    // still holds the stored code, so saving writes it back unless the operator picks another.
    m_kindBox->setCurrentIndex(m_kindBox->findData(m_kind));
    // `activated` comes only from the operator's choice, not from setCurrentIndex(), so selecting
    // in code never changes m_kind.
    connect(m_kindBox, &QComboBox::activated, this, [this](int index) {
        const QVariant code = m_kindBox->itemData(index);
        if (code.isValid())
            m_kind = code.toString();
    });

    m_doseBasisChoice->setObjectName(QStringLiteral("medDoseBasis"));
    m_doseBasisChoice->addSegment(QString(dose_basis::kPerHead), QStringLiteral("Por cabeça"));
    m_doseBasisChoice->addSegment(QString(dose_basis::kPerWeight), QStringLiteral("Por peso"));
    m_doseBasisChoice->setValue(m_doseBasis);
    connect(m_doseBasisChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        m_doseBasis = value;
        refresh();
    });

    m_unitBox->setObjectName(QStringLiteral("medUnit"));
    m_unitBox->setFixedWidth(kUnitWidth);
    fillUnits();
    // The index is used directly on m_units, which works because fillUnits() puts the units into
    // the box in the same order.
    connect(m_unitBox, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_units.size())
            return;
        m_unit = m_units.at(index);
        refresh();
    });

    m_customUnit->setObjectName(QStringLiteral("medCustomUnit"));
    connect(m_customUnit, &QLineEdit::returnPressed, this, &MedicationEditDialog::applyCustomUnit);

    m_costBasisChoice->setObjectName(QStringLiteral("medCostBasis"));
    m_costBasisChoice->addSegment(QString(cost_basis::kPerApplication), QStringLiteral("Por aplicação"));
    m_costBasisChoice->addSegment(QString(cost_basis::kPerVolume), QStringLiteral("Por volume"));
    m_costBasisChoice->setValue(m_costBasis);
    connect(m_costBasisChoice, &SegmentedChoice::valueChosen, this, [this](const QString &value) {
        m_costBasis = value;
        refresh();
    });

    // The custom unit field is left out: its text has no effect until applyCustomUnit() takes it
    // over. Connecting here is early enough, as the fields already have their opening text and
    // nothing edits them before m_perKgRow exists.
    for (QLineEdit *edit : {m_name, m_dose.edit, m_perKg.edit, m_cost.edit})
        connect(edit, &QLineEdit::textChanged, this, &MedicationEditDialog::refresh);
}

// The content, top to bottom.
QWidget *MedicationEditDialog::buildContent()
{
    QPushButton *use = actionButton("medUseUnit", QStringLiteral("Usar"), nullptr);
    connect(use, &QPushButton::clicked, this, &MedicationEditDialog::applyCustomUnit);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("medContent"));
    content->setFixedWidth(kContentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(captioned(QStringLiteral("Nome"), m_name));
    column->addWidget(captioned(QStringLiteral("Tipo"), m_kindBox));
    column->addWidget(sectionCaption(QStringLiteral("Dose")));
    column->addWidget(m_doseBasisChoice);
    auto *amountRow = new QHBoxLayout;
    amountRow->setSpacing(8);
    amountRow->addWidget(captioned(QStringLiteral("Quantidade"), m_dose.edit), 1);
    amountRow->addWidget(captioned(QStringLiteral("Un."), m_unitBox));
    column->addLayout(amountRow);
    // Kept as a member because refresh() shows this row only for a dose by weight.
    m_perKgRow = captioned(QStringLiteral("A cada (kg)"), m_perKg.edit);
    m_perKgRow->setObjectName(QStringLiteral("medPerKgRow"));
    column->addWidget(m_perKgRow);
    auto *unitRow = new QHBoxLayout;
    unitRow->setSpacing(8);
    unitRow->addWidget(captioned(QStringLiteral("Nova unidade"), m_customUnit), 1);
    // Aligned to the bottom so that the button sits beside the field and not beside its caption.
    unitRow->addWidget(use, 0, Qt::AlignBottom);
    column->addLayout(unitRow);
    column->addWidget(m_dosePreview);
    column->addWidget(sectionCaption(QStringLiteral("Custo (opcional)")));
    column->addWidget(m_costBasisChoice);
    column->addWidget(captioned(QStringLiteral("Valor (R$)"), m_cost.edit));
    column->addWidget(m_costPreview);
    return content;
}

QString MedicationEditDialog::shownNumber(std::optional<double> stored)
{
    return stored ? formatDoseInput(*stored) : QString();
}

// Comparing the text avoids losing digits: a stored 0.333333 is shown as 0.3333, and while the
// field reads 0.3333 the result is still 0.333333. Typing something else and then the same text
// again also brings the stored number back.
std::optional<double> MedicationEditDialog::valueOf(const NumberField &field)
{
    if (field.stored && field.edit->text() == field.shown)
        return field.stored;
    return parse(field.edit->text());
}

std::optional<double> MedicationEditDialog::parse(const QString &text)
{
    return parseTypedDecimal(text);
}

// The hint only affects on-screen keyboards. Other text can still be typed, so readers of the
// field must handle a failed parse.
QLineEdit *MedicationEditDialog::numberEdit(const char *objectName)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return edit;
}

// Rebuilds the box from m_units and selects m_unit, so both must be up to date before the call. A
// unit missing from the list selects the first entry without changing m_unit.
void MedicationEditDialog::fillUnits()
{
    m_unitBox->clear();
    m_unitBox->addItems(m_units);
    m_unitBox->setCurrentIndex(qMax(0, int(m_units.indexOf(m_unit))));
}

// Brings the per-kg row and both previews in line with the inputs. The dose comes first because
// the cost is worked out from it.
void MedicationEditDialog::refresh()
{
    const bool perWeight = m_doseBasis == dose_basis::kPerWeight;
    m_perKgRow->setVisible(perWeight);

    // The example weight stands in only when no weight was given, and the same figure goes into
    // the calculation and the text.
    const double reference = m_weightKg.value_or(kExampleKg);
    const std::optional<double> dose =
        computeDose(valueOf(m_dose).value_or(0.0), m_doseBasis, reference, valueOf(m_perKg));
    if (dose) {
        const QString label = formatDoseLabel(m_unit, *dose);
        if (m_weightKg && *m_weightKg > 0)
            m_dosePreview->setText(QStringLiteral("Este animal (") + formatDoseAmount(reference) +
                                   QStringLiteral(" kg) → ") + label);
        else
            m_dosePreview->setText(QStringLiteral("Ex.: animal de ") + formatDoseAmount(reference) +
                                   QStringLiteral(" kg → ") + label);
    } else {
        m_dosePreview->clear();
    }
    m_dosePreview->setVisible(dose.has_value());

    // The dose is passed on even when there is none; computeCost() decides whether a cost still
    // results. Without one the label is hidden, so it leaves no gap in the form.
    const std::optional<double> cost = computeCost(valueOf(m_cost), m_costBasis, dose);
    m_costPreview->setText(cost ? QStringLiteral("Custo estimado: ") + formatBrl(*cost) : QString());
    m_costPreview->setVisible(cost.has_value());
}

// isVisibleTo() tells whether the label itself is hidden within the dialog, so the answer is also
// right before the dialog is shown.
QString MedicationEditDialog::dosePreview() const
{
    return m_dosePreview->isVisibleTo(this) ? m_dosePreview->text() : QString();
}

QString MedicationEditDialog::costPreview() const
{
    return m_costPreview->isVisibleTo(this) ? m_costPreview->text() : QString();
}

// Selects the typed unit, adding it first if it is new. The comparison is exact, so "ml" and "mL"
// are two units. Blank text changes nothing. The addition lives only in this dialog's list; the
// caller sees the unit through the draft.
void MedicationEditDialog::applyCustomUnit()
{
    const QString unit = m_customUnit->text().trimmed();
    if (unit.isEmpty())
        return;
    if (!m_units.contains(unit))
        m_units.append(unit);
    m_unit = unit;
    // After m_unit is set, since fillUnits() selects that unit in the new list.
    fillUnits();
    m_customUnit->clear();
    refresh();
}

// Gives none in two cases: a blank name, or a positive dose by weight without a positive reference
// weight. An empty or unreadable dose counts as 0, and a missing cost is accepted.
std::optional<MedicationDraft> MedicationEditDialog::build() const
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    const double amount = valueOf(m_dose).value_or(0.0);
    const std::optional<double> perKg = valueOf(m_perKg);
    const bool perWeight = m_doseBasis == dose_basis::kPerWeight;
    // With 1 ml by weight and an empty kg field there is nothing to scale by, so no draft results.
    // With an amount of 0 the kg field may stay empty.
    if (perWeight && amount > 0 && !(perKg && *perKg > 0))
        return std::nullopt;
    MedicationDraft draft;
    draft.id = m_initial ? m_initial->id : std::nullopt;
    draft.name = name;
    draft.kind = m_kind;
    draft.doseBasis = m_doseBasis;
    draft.doseAmount = amount;
    draft.volumeUnit = m_unit;
    // The hidden kg field keeps its text when the basis changes to per head, so the number is
    // dropped here and not saved with a dose it does not belong to.
    draft.weightPerDoseKg = perWeight ? perKg : std::nullopt;
    draft.costBasis = m_costBasis;
    draft.costAmount = valueOf(m_cost);
    return draft;
}

// Meant for when build() gave none. The second message is reached by elimination, so a new reason
// to refuse in build() needs its own case here.
QString MedicationEditDialog::refusal() const
{
    if (m_name->text().trimmed().isEmpty())
        return QStringLiteral("Informe o nome do medicamento.");
    return QStringLiteral("Informe os kg de referência (ex.: 50).");
}

void MedicationEditDialog::save()
{
    std::optional<MedicationDraft> draft = build();
    if (!draft) {
        m_snackBar->showMessage(refusal());
        return;
    }
    // Set before accept(), because whoever waits for the dialog reads the outcome once it has
    // finished.
    m_outcome = MedicationEditOutcome{false, std::move(draft)};
    accept();
}

// Only records the request, without a question and without checking the inputs; deleting is up to
// the caller.
void MedicationEditDialog::requestDelete()
{
    m_outcome = MedicationEditOutcome{true, std::nullopt};
    accept();
}

// The parameters are taken by value because the coroutine is suspended while the dialog is open,
// when references to the caller's objects could already be invalid.
QCoro::Task<std::optional<MedicationEditOutcome>> showMedicationEditDialog(QWidget *parent,
                                                                           std::optional<brete::MedicationDraft> initial,
                                                                           QStringList units,
                                                                           std::optional<double> weightKg,
                                                                           bool canDelete)
{
    // The QPointer turns null if `parent` is destroyed during the wait and takes the dialog with
    // it. The code after the wait must therefore test it before each use.
    QPointer<MedicationEditDialog> dialog =
        new MedicationEditDialog(std::move(initial), units, weightKg, canDelete, parent);
    MedicationEditDialog *opened = dialog;
    const int result = co_await openDialog(opened);
    std::optional<MedicationEditOutcome> outcome;
    if (dialog) {
        if (result == QDialog::Accepted)
            outcome = dialog->outcome();
        // The outcome has been copied by now. Deletion is deferred because this code may be
        // resumed from within one of the dialog's own signals.
        dialog->deleteLater();
    }
    co_return outcome;
}

} // namespace bovira
