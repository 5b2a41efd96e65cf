/*
 * Collects what a user types about feed products, feeding programmes and deliveries, and hands it
 * back as plain values; nothing here writes to the database. The base class lays out the heading,
 * a scrolling column of fields and the two buttons, and the derived constructors fill that column.
 * Confirming runs accept(), which checks the registered number fields, then asks the derived class
 * through refusals(), and closes the dialog when neither objects. Fields are tied to their message
 * lines by widget pointer, so a field has to pass through checkedField() or numberField() before a
 * refusal can be shown beside it.
 */
#include "ui/feed_dialogs.h"

#include "ui/finance_form_parts.h"
#include "ui/widgets/action_button.h"
#include "ui/widgets/date_field.h"
#include "ui/widgets/form_card.h"
#include "util/clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace bovira {

namespace {

using namespace financeform;

// These strings are the item data of the drop-downs and go out in the returned product and
// programme, while the labels shown for them are free to change. FinanceCochoPage::modeLabel()
// compares with pct_live_weight literally, so that spelling has to stay the same in both places.
const QString kFixedPerHead = QStringLiteral("fixed_per_head");
const QString kPctLiveWeight = QStringLiteral("pct_live_weight");
const QString kEqual = QStringLiteral("equal");
const QString kProportionalWeight = QStringLiteral("proportional_weight");
constexpr int kMaxFieldsHeight = 520;

QLineEdit *textField(const char *objectName)
{
    // The object name has to be in place before the field goes to checkedField(), which derives
    // the message line's name from it: productName gives productNameError.
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    return edit;
}

// The value of a drop-down's item `index`; `previous` when it has none.
QString chosenValue(const QComboBox *box, int index, const QString &previous)
{
    // An index out of range or an item added without data yields an invalid QVariant, and then the
    // earlier choice stands.
    const QVariant value = box->itemData(index);
    return value.isValid() ? value.toString() : previous;
}

} // namespace

// --- the base ------------------------------------------------------------------

FeedDialog::FeedDialog(const QString &title, const QString &confirmLabel, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    QLabel *heading = makeCaption(title);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(18);
    headingFont.setBold(true);
    heading->setFont(headingFont);

    auto *fieldsArea = new QWidget;
    fieldsArea->setObjectName(QStringLiteral("dialogFields"));
    m_fields = new QVBoxLayout(fieldsArea);
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setSpacing(12);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(fieldsArea);
    // The fields stand on the dialog's own surface.
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns this property on for the widget it is given, so switching it
    // off has to come after that call.
    fieldsArea->setAutoFillBackground(false);

    auto *cancel = new ActionButton(QStringLiteral("text"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setLabel(QStringLiteral("Cancelar"));
    auto *confirm = new ActionButton(QStringLiteral("filled"));
    confirm->setObjectName(QStringLiteral("confirmButton"));
    confirm->setLabel(confirmLabel);
    confirm->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // accept() is virtual, so the click reaches FeedDialog::accept() and its checks although the
    // slot is named through QDialog.
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    column->addWidget(heading);
    column->addWidget(scroll, 1);
    column->addLayout(buttons);
    setFixedWidth(kWidth);
    // The fields scroll once they are taller than this.
    scroll->setMaximumHeight(kMaxFieldsHeight);
    m_scroll = scroll;
}

// The fields are fitted before the base class handles the event, because QDialog places the dialog
// relative to its parent there and needs the final height for it.
void FeedDialog::showEvent(QShowEvent *event)
{
    fitFields();
    QDialog::showEvent(event);
}

void FeedDialog::fitFields()
{
    // Tall enough for every field and message, at the width they are shown
    // in (a message wraps there, not at the narrowest width a field takes),
    // while the limit allows.
    QWidget *area = m_fields->parentWidget();
    area->adjustSize();
    // With side margins of 24 the fields get 420 - 24 - 24 = 372 pixels. The margins are read from
    // the layout so that a change in the constructor carries over.
    const QMargins margins = layout()->contentsMargins();
    const int width = kWidth - margins.left() - margins.right();
    const int wanted = m_fields->hasHeightForWidth() ? m_fields->totalHeightForWidth(width)
                                                     : m_fields->sizeHint().height();
    // Fields that want 300 pixels give a minimum of 300; fields that want 700 give 520, and the
    // rest is reached by scrolling.
    m_scroll->setMinimumHeight(std::min(wanted, kMaxFieldsHeight));
    if (isVisible())
        adjustSize();
}

// Registers the field for the number check in accept(). checkedField() has to run first, since it
// creates the message line that is looked up here. The list keeps the order of the calls, so the
// focus goes to the first unreadable number added. Within these classes the name hides
// financeform::numberField(), hence the qualified calls in the constructors.
QWidget *FeedDialog::numberField(const QString &label, QLineEdit *edit)
{
    QWidget *field = checkedField(label, edit);
    m_numbers.append({edit, m_messages.value(edit)});
    return field;
}

QWidget *FeedDialog::checkedField(const QString &label, QWidget *field)
{
    QLabel *error = makeErrorLabel(qPrintable(field->objectName() + QStringLiteral("Error")));
    // The line of a refusal is kept whether it shows or not: the buttons
    // under the fields hold still when one shows.
    error->ensurePolished();
    // One line is only the minimum: a message that wraps needs more, which is why accept() calls
    // fitFields() after showing messages.
    error->setMinimumHeight(error->fontMetrics().lineSpacing());
    QSizePolicy kept = error->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    error->setSizePolicy(kept);
    m_messages.insert(field, error);
    return labelledField(label, field, error);
}

// Closes the dialog only when nothing is refused. The numbers are checked first, and refusals() is
// asked only if all of them read, because the derived classes turn a missing number into 0 with
// value_or(0.0): unreadable text in the quantity would otherwise be judged as a quantity of 0 and
// get the wrong message.
void FeedDialog::accept()
{
    for (QLabel *message : std::as_const(m_messages))
        showLine(message, QString());
    // A number that does not read is not taken as "not given".
    QWidget *firstRefused = nullptr;
    for (const auto &[edit, error] : std::as_const(m_numbers)) {
        if (isEmptyOrNumber(edit->text()))
            continue;
        showLine(error, kInvalidNumber);
        firstRefused = firstRefused ? firstRefused : edit;
    }
    // What the write would refuse is said here, and nothing typed is lost.
    if (!firstRefused) {
        // A refused field without a message line still keeps the dialog open and can take the
        // focus; it just shows no text.
        for (const auto &[field, text] : refusals()) {
            if (QLabel *message = m_messages.value(field))
                showLine(message, text);
            firstRefused = firstRefused ? firstRefused : field;
        }
    }
    if (!firstRefused) {
        QDialog::accept();
        return;
    }
    fitFields();
    firstRefused->setFocus(Qt::OtherFocusReason);
}

// --- product -------------------------------------------------------------------

FeedProductDialog::FeedProductDialog(QWidget *parent)
    : FeedDialog(QStringLiteral("Novo produto"), QStringLiteral("Salvar"), parent)
    , m_name(textField("productName"))
    , m_price(financeform::numberField("productPrice"))
    , m_mode(new DropDown("productMode"))
    , m_expected(financeform::numberField("productExpected"))
{
    setObjectName(QStringLiteral("productDialog"));
    m_mode->addItem(QStringLiteral("g/cab/dia"), kFixedPerHead);
    m_mode->addItem(QStringLiteral("% do peso vivo"), kPctLiveWeight);
    m_mode->setCurrentIndex(0);
    fields()->addWidget(checkedField(QStringLiteral("Nome"), m_name));
    fields()->addWidget(numberField(QStringLiteral("R$/kg"), m_price));
    fields()->addWidget(labelledField(QStringLiteral("Modo esperado"), m_mode));
    fields()->addWidget(numberField(QStringLiteral("Valor esperado"), m_expected));
}

feed::NewFeedProduct FeedProductDialog::product(const QString &farmId) const
{
    feed::NewFeedProduct product;
    product.farmId = farmId;
    product.name = m_name->text();
    product.defaultPricePerKg = readNumber(m_price->text()).value_or(0.0);
    product.defaultConsumptionMode = m_mode->currentData().toString();
    product.defaultExpectedValue = readNumber(m_expected->text()).value_or(0.0);
    return product;
}

// Works on the same value_or(0.0) price that product() returns, so what is checked is what is
// handed on. The name comes first and so gets the focus when both are refused. The expected value
// is only checked for being a number.
QList<QPair<QWidget *, QString>> FeedProductDialog::refusals() const
{
    QList<QPair<QWidget *, QString>> refused;
    if (const std::optional<QString> refusal = feed::productNameRefusal(m_name->text()))
        refused.append({m_name, *refusal});
    if (const std::optional<QString> refusal = feed::pricePerKgRefusal(readNumber(m_price->text()).value_or(0.0)))
        refused.append({m_price, *refusal});
    return refused;
}

// --- programme -----------------------------------------------------------------

QString FeedProgramDialog::mapLotLabel(const QString &mapLotId)
{
    // left(8) returns a shorter id whole. An id of a1b2c3d4-e5f6 becomes "Lote a1b2c3d4"; two ids
    // alike in their first 8 characters look the same in the list but stay distinct, as the item
    // data holds the full id.
    return QStringLiteral("Lote ") + mapLotId.left(8);
}

FeedProgramDialog::FeedProgramDialog(QList<db::FeedProductRow> products, QList<db::PaddockRow> paddocks,
                                     QStringList mapLotIds, QWidget *parent)
    : FeedDialog(QStringLiteral("Novo programa"), QStringLiteral("Salvar"), parent)
    , m_product(new DropDown("programProduct"))
    , m_paddock(new DropDown("programPaddock"))
    , m_mapLot(new DropDown("programMapLot"))
    , m_mode(new DropDown("programMode"))
    , m_expected(financeform::numberField("programExpected"))
    , m_allocation(new DropDown("programAllocation"))
    , m_start(new DateField(QDate(2000, 1, 1), todayPlusDays(1)))
    , m_allocationValue(kEqual)
{
    setObjectName(QStringLiteral("programDialog"));
    for (const db::FeedProductRow &product : std::as_const(products)) {
        m_product->addItem(product.name, product.id);
        m_product->setItemData(m_product->count() - 1, product.name, Qt::ToolTipRole);
    }
    // This item carries no data: program() recognises "no paddock" by the invalid QVariant and
    // leaves paddockId unset. The first item of the map lot list works the same way for mapLotId.
    m_paddock->addItem(QStringLiteral("—"));
    for (const db::PaddockRow &paddock : std::as_const(paddocks))
        m_paddock->addItem(paddock.name, paddock.id);
    m_mapLot->addItem(QStringLiteral("Padrão do piquete"));
    for (const QString &lot : std::as_const(mapLotIds))
        m_mapLot->addItem(mapLotLabel(lot), lot);
    m_mode->addItem(QStringLiteral("g/cab/dia"), kFixedPerHead);
    m_mode->addItem(QStringLiteral("% PV"), kPctLiveWeight);
    m_allocation->addItem(QStringLiteral("Igual por cabeça"), kEqual);
    m_allocation->addItem(QStringLiteral("Proporcional ao peso"), kProportionalWeight);
    m_start->setObjectName(QStringLiteral("programStart"));
    m_start->setValueText(Clock::current().todayLocal().toString(DateField::kDisplayFormat));
    m_start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The first product gives the mode and the expected value to start with.
    if (!products.isEmpty()) {
        const db::FeedProductRow &first = products.first();
        m_productId = first.id;
        m_modeValue = first.defaultConsumptionMode;
        m_expected->setText(financeform::numberText(first.defaultExpectedValue));
    }
    m_product->setCurrentIndex(m_product->findData(m_productId));
    // findData() gives -1 when the product's stored mode is neither of the two offered. The box
    // then shows no choice, but m_modeValue keeps the stored mode and program() returns it unless
    // the user picks another.
    m_mode->setCurrentIndex(m_mode->findData(m_modeValue));
    m_allocation->setCurrentIndex(m_allocation->findData(m_allocationValue));
    m_paddock->setCurrentIndex(0);
    m_mapLot->setCurrentIndex(0);

    // Only another product changes; its mode and value are not taken.
    connect(m_product, &QComboBox::activated, this,
            [this](int index) { m_productId = chosenValue(m_product, index, m_productId); });
    // activated is emitted for a user's choice and not for setCurrentIndex(), so code that moves
    // the index must set the member itself.
    connect(m_mode, &QComboBox::activated, this,
            [this](int index) { m_modeValue = chosenValue(m_mode, index, m_modeValue); });
    connect(m_allocation, &QComboBox::activated, this,
            [this](int index) { m_allocationValue = chosenValue(m_allocation, index, m_allocationValue); });

    fields()->addWidget(labelledField(QStringLiteral("Produto"), m_product));
    fields()->addWidget(labelledField(QStringLiteral("Piquete (opcional)"), m_paddock));
    fields()->addWidget(labelledField(QStringLiteral("Lote no mapa"), m_mapLot));
    fields()->addWidget(labelledField(QString(), m_mode));
    fields()->addWidget(numberField(QStringLiteral("Esperado"), m_expected));
    fields()->addWidget(labelledField(QStringLiteral("Rateio de custo"), m_allocation));
    fields()->addWidget(labelledField(QStringLiteral("Início"), m_start));
}

feed::NewLotProgram FeedProgramDialog::program(const QString &farmId) const
{
    feed::NewLotProgram program;
    program.farmId = farmId;
    program.productId = m_productId;
    const QVariant paddock = m_paddock->currentData();
    if (paddock.isValid())
        program.paddockId = paddock.toString();
    const QVariant lot = m_mapLot->currentData();
    if (lot.isValid())
        program.mapLotId = lot.toString();
    program.consumptionMode = m_modeValue;
    program.expectedValue = readNumber(m_expected->text()).value_or(0.0);
    program.costAllocation = m_allocationValue;
    program.startedOn = m_start->hasDate() ? m_start->date() : Clock::current().todayLocal();
    return program;
}

// --- supply --------------------------------------------------------------------

FeedSupplyDialog::FeedSupplyDialog(QList<db::LotSupplementProgramRow> programs, QWidget *parent)
    : FeedDialog(QStringLiteral("Fornecimento"), QStringLiteral("Lançar"), parent)
    , m_program(new DropDown("supplyProgram"))
    , m_quantity(financeform::numberField("supplyQuantity"))
    , m_price(financeform::numberField("supplyPrice"))
    , m_date(new DateField(QDate(2000, 1, 1), Clock::current().todayLocal()))
{
    setObjectName(QStringLiteral("supplyDialog"));
    for (const db::LotSupplementProgramRow &program : std::as_const(programs)) {
        const QString label = program.productName.isEmpty() ? program.productId : program.productName;
        m_program->addItem(label, program.id);
        m_program->setItemData(m_program->count() - 1, label, Qt::ToolTipRole);
    }
    // The page opens this dialog with at least one active programme, so programId() names one even
    // if the list is left alone.
    if (!programs.isEmpty())
        m_programId = programs.first().id;
    m_program->setCurrentIndex(m_program->findData(m_programId));
    connect(m_program, &QComboBox::activated, this,
            [this](int index) { m_programId = chosenValue(m_program, index, m_programId); });
    m_date->setObjectName(QStringLiteral("supplyDate"));
    m_date->setValueText(Clock::current().todayLocal().toString(DateField::kDisplayFormat));
    m_date->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    fields()->addWidget(labelledField(QStringLiteral("Programa"), m_program));
    fields()->addWidget(numberField(QStringLiteral("Quantidade (kg)"), m_quantity));
    fields()->addWidget(numberField(QStringLiteral("R$/kg (opcional)"), m_price));
    fields()->addWidget(labelledField(QStringLiteral("Data"), m_date));
}

QDate FeedSupplyDialog::supplyDate() const
{
    return m_date->hasDate() ? m_date->date() : Clock::current().todayLocal();
}

double FeedSupplyDialog::quantityKg() const
{
    return readNumber(m_quantity->text()).value_or(0.0);
}

std::optional<double> FeedSupplyDialog::pricePerKg() const
{
    // Left optional, unlike the quantity: an empty field means no price was given, which differs
    // from a typed price of 0.
    return readNumber(m_price->text());
}

QList<QPair<QWidget *, QString>> FeedSupplyDialog::refusals() const
{
    QList<QPair<QWidget *, QString>> refused;
    // An empty quantity arrives here as 0.0, just like a typed 0. The price has no rule here
    // beyond the number check in accept().
    if (const std::optional<QString> refusal = feed::supplyQuantityRefusal(quantityKg()))
        refused.append({m_quantity, *refusal});
    return refused;
}

} // namespace bovira
