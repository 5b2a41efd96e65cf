/*
 * Builds the filter form of the herd list: text fields and choice boxes in captioned cells, laid
 * out again in one to five columns as the width changes. The two kinds of control travel
 * differently. A choice leaves at once through choiceChanged() and is shown again when render() is
 * called with the filter, while typed texts stay in their fields until readTexts() copies them
 * out. render() fills the boxes, which are empty before its first call, and leaves the text fields
 * alone. The panel keeps no filter of its own, so what the boxes show is only as current as the
 * last render().
 */
#include "ui/cattle_filter_panel.h"

#include "data/cattle/herd_codes.h"
#include "l10n/domain_labels.h"
#include "ui/widgets/elided_combo_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace bovira {

namespace {

using Entries = QList<QPair<QString, QVariant>>; // label, value (invalid: none)

// Plain text format keeps any markup characters in a caption literal. The label has no parent yet;
// the layout it is added to gives it one.
QLabel *smallMuted(const QString &text, int pixelSize)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("role", QStringLiteral("muted"));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// Replaces the entries when they differ (an open list stays as it is
// otherwise), then shows the entry of `shown` (-1: none).
void fill(QComboBox *box, const Entries &entries, int shown)
{
    // Clearing, adding and selecting would otherwise emit index change signals although the user
    // chose nothing.
    const QSignalBlocker quiet(box);
    // Labels are compared as well as values, so a change of language refills the box even though
    // the codes stay the same.
    bool same = box->count() == entries.size();
    for (int i = 0; same && i < entries.size(); ++i)
        same = box->itemText(i) == entries.at(i).first && box->itemData(i) == entries.at(i).second;
    if (!same) {
        box->clear();
        for (const auto &[label, value] : entries)
            box->addItem(label, value);
    }
    // Needed even when the entries are unchanged, since the filter may now point to another one.
    box->setCurrentIndex(shown);
}

int indexOfValue(const Entries &entries, const QString &value)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).second.isValid() && entries.at(i).second.toString() == value)
            return i;
    }
    return -1;
}

// A code choice: the stored code, or the first entry when it is empty or
// not offered.
int codeIndex(const Entries &entries, const QString &code)
{
    if (code.isEmpty())
        return 0;
    return std::max(0, indexOfValue(entries, code));
}

// A module, paddock or lot: shown only while offered, else "Todos".
int choiceIndex(const Entries &entries, const std::optional<QString> &choice)
{
    if (!choice)
        return 0;
    return std::max(0, indexOfValue(entries, *choice));
}

// The first entry carries no value, which is how choosing it later becomes "no choice". The others
// show the label but keep the code as their value, so filtering does not depend on the language.
Entries codes(const QString &first, const QStringList &values, const std::function<QString(const QString &)> &label)
{
    Entries entries{{first, QVariant()}};
    for (const QString &value : values)
        entries.append({label(value), value});
    return entries;
}

} // namespace

CattleFilterPanel::CattleFilterPanel(QWidget *parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
{
    setObjectName(QStringLiteral("filterPanel"));
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(kHorizontalSpacing);
    m_grid->setVerticalSpacing(kVerticalSpacing);

    m_name = textField("nameFilter", QStringLiteral("Apelido"));
    m_sex = choiceBox("sexFilter", Choice::Sex);
    m_breed = choiceBox("breedFilter", Choice::Breed);
    m_category = choiceBox("categoryFilter", Choice::Category);
    m_status = choiceBox("statusFilter", Choice::Status);
    m_pregnancy = choiceBox("pregnancyFilter", Choice::Pregnancy);
    m_tagFrom = textField("tagFromFilter", QStringLiteral("De"));
    m_tagTo = textField("tagToFilter", QStringLiteral("Até"));
    m_weightMin = textField("weightMinFilter", QStringLiteral("Mín."));
    m_weightMax = textField("weightMaxFilter", QStringLiteral("Máx."));
    m_ageFrom = textField("ageFromFilter", QStringLiteral("De"));
    m_ageTo = textField("ageToFilter", QStringLiteral("Até"));
    m_module = choiceBox("moduleFilter", Choice::Module);
    m_paddock = choiceBox("paddockFilter", Choice::Paddock);
    m_mapLot = choiceBox("mapLotFilter", Choice::MapLot);
    m_sire = textField("sireFilter", QStringLiteral("UID, nome ou brinco"));
    m_dam = textField("damFilter", QStringLiteral("UID, nome ou brinco"));
    m_branding = textField("brandingFilter");
    m_electronicTag = textField("electronicTagFilter");
    m_tattoo = textField("tattooFilter");
    m_sort = choiceBox("sortFilter", Choice::Sort);
    // The hints only suit the on-screen keyboard and do not restrict what can be typed, so
    // readTexts() may hand over text that is no number.
    for (QLineEdit *number : {m_tagFrom, m_tagTo, m_ageFrom, m_ageTo})
        number->setInputMethodHints(Qt::ImhDigitsOnly);
    for (QLineEdit *number : {m_weightMin, m_weightMax})
        number->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Enter in either age field triggers applyRequested; the other fields have no such connection
    // here.
    for (QLineEdit *age : {m_ageFrom, m_ageTo})
        connect(age, &QLineEdit::returnPressed, this, &CattleFilterPanel::applyRequested);

    // This order is the reading order on screen, as place() fills the grid row by row. cell() also
    // takes the controls into its layouts, which gives them their parents.
    m_cells = {
        cell(QStringLiteral("Nome"), m_name),
        cell(QStringLiteral("Sexo"), m_sex),
        cell(QStringLiteral("Raça"), m_breed),
        cell(QStringLiteral("Categoria"), m_category),
        cell(QStringLiteral("Status"), m_status),
        cell(QStringLiteral("Prenhez"), m_pregnancy),
        cell(QStringLiteral("Brinco visual (nº)"), range(m_tagFrom, m_tagTo),
             QStringLiteral("Só o número — ex.: 100 a 150 encontra K100, B150…")),
        cell(QStringLiteral("Peso (kg)"), range(m_weightMin, m_weightMax)),
        cell(QStringLiteral("Idade (meses)"), range(m_ageFrom, m_ageTo),
             QStringLiteral("Pela data de nascimento. Sem data fica de fora.")),
        cell(QStringLiteral("Módulo"), m_module),
        cell(QStringLiteral("Piquete"), m_paddock),
        cell(QStringLiteral("Lote (mapa)"), m_mapLot),
        cell(QStringLiteral("Pai"), m_sire, QStringLiteral("UID, nome ou brinco do pai")),
        cell(QStringLiteral("Mãe"), m_dam, QStringLiteral("UID, nome ou brinco da mãe")),
        cell(QStringLiteral("Marca a fogo"), m_branding),
        cell(QStringLiteral("Brinco eletrônico"), m_electronicTag),
        cell(QStringLiteral("Tatuagem"), m_tattoo),
        cell(QStringLiteral("Ordenar por"), m_sort),
    };
    // Puts the cells into the grid for the first time. This relies on m_columns starting at
    // something other than 1, or place() would return early and leave them without a parent.
    place(1);
}

// The limits are exclusive: 1100 pixels still gives four columns, 1101 gives five. Three columns
// are never used.
int CattleFilterPanel::columnsFor(int width)
{
    if (width > 1100)
        return 5;
    if (width > 800)
        return 4;
    if (width > 560)
        return 2;
    return 1;
}

QLineEdit *CattleFilterPanel::textField(const char *objectName, const QString &placeholder)
{
    auto *field = new QLineEdit;
    field->setObjectName(QLatin1String(objectName));
    field->setPlaceholderText(placeholder);
    // Lets the two fields of a range shrink enough to sit side by side in a narrow cell.
    field->setMinimumWidth(40);
    return field;
}

QComboBox *CattleFilterPanel::choiceBox(const char *objectName, Choice choice)
{
    auto *box = new ElidedComboBox;
    box->setObjectName(QLatin1String(objectName));
    box->setMinimumChars(4);
    box->view()->setTextElideMode(Qt::ElideRight);
    // activated fires only when the user picks an entry, so the selection made by render() does
    // not come back as a choice. It also fires when the entry already shown is picked again.
    connect(box, &QComboBox::activated, this, [this, box, choice](int index) {
        const QVariant value = box->itemData(index);
        Q_EMIT choiceChanged(choice, value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt);
    });
    return box;
}

QWidget *CattleFilterPanel::cell(const QString &caption, QWidget *control, const QString &hint)
{
    auto *cell = new QWidget;
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(smallMuted(caption, 12));
    column->addWidget(control);
    if (!hint.isEmpty())
        column->addWidget(smallMuted(hint, 11));
    // Keeps caption and control at the top when a neighbour in the same row is taller, for example
    // because it has a hint.
    column->addStretch();
    return cell;
}

QWidget *CattleFilterPanel::range(QLineEdit *from, QLineEdit *to)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(from, 1);
    auto *until = smallMuted(QStringLiteral("até"), 12);
    // Without wrapping the word keeps its full width, and the two fields share the rest equally.
    until->setWordWrap(false);
    layout->addWidget(until);
    layout->addWidget(to, 1);
    return row;
}

void CattleFilterPanel::place(int columns)
{
    // Resize events come in quick succession; the grid is rebuilt only when the column count
    // changes.
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Takes the cells out of the layout only. They stay children of the panel and keep their
    // contents.
    for (QWidget *cell : m_cells)
        m_grid->removeWidget(cell);
    // All five columns are set, because the grid remembers the stretch of columns no longer used.
    // Going from five to two, the last three would otherwise still take their share of the width.
    for (int column = 0; column < 5; ++column)
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    // With four columns, cell 7 (the weight range) lands in row 1, column 3.
    for (int i = 0; i < m_cells.size(); ++i)
        m_grid->addWidget(m_cells.at(i), i / columns, i % columns);
}

void CattleFilterPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place(columnsFor(event->size().width()));
}

// Copies the texts as typed, without trimming or checking them, and leaves the choices in the
// filter untouched.
void CattleFilterPanel::readTexts(cattle::CattleListFilter &filter) const
{
    filter.name = m_name->text();
    filter.tagFrom = m_tagFrom->text();
    filter.tagTo = m_tagTo->text();
    filter.weightMin = m_weightMin->text();
    filter.weightMax = m_weightMax->text();
    filter.ageFrom = m_ageFrom->text();
    filter.ageTo = m_ageTo->text();
    filter.sire = m_sire->text();
    filter.dam = m_dam->text();
    filter.branding = m_branding->text();
    filter.electronicTag = m_electronicTag->text();
    filter.tattoo = m_tattoo->text();
}

// Empties the typed fields only; the choice boxes change when render() gets a filter with other
// choices.
void CattleFilterPanel::clearTexts()
{
    for (QLineEdit *field : {m_name, m_tagFrom, m_tagTo, m_weightMin, m_weightMax, m_ageFrom, m_ageTo, m_sire, m_dam,
                             m_branding, m_electronicTag, m_tattoo})
        field->clear();
}

// A choice without a case here gives nullptr.
QComboBox *CattleFilterPanel::comboFor(Choice choice) const
{
    switch (choice) {
    case Choice::Sex:
        return m_sex;
    case Choice::Breed:
        return m_breed;
    case Choice::Category:
        return m_category;
    case Choice::Status:
        return m_status;
    case Choice::Pregnancy:
        return m_pregnancy;
    case Choice::Module:
        return m_module;
    case Choice::Paddock:
        return m_paddock;
    case Choice::MapLot:
        return m_mapLot;
    case Choice::Sort:
        return m_sort;
    }
    return nullptr;
}

// Rebuilds the entries of each box from the given data and selects what the filter holds. It only
// reads the filter, and an unchanged box keeps its entries, so it can be called often.
void CattleFilterPanel::render(const cattle::CattleListFilter &filter, const QList<db::FarmRow> &farms,
                               const QList<db::ModuleRow> &modules, const QList<db::PaddockRow> &paddocks,
                               const QList<cattle::MapLotOption> &lots, const DomainLabels &labels)
{
    using cattle::HerdCodes;
    const Entries sexes = codes(QStringLiteral("Todos"), HerdCodes::kSexes,
                                [&](const QString &code) { return labels.sex(code); });
    fill(m_sex, sexes, codeIndex(sexes, filter.sex));
    const Entries breeds = codes(QStringLiteral("Todas"), HerdCodes::kBreeds,
                                 [&](const QString &code) { return labels.breed(code); });
    fill(m_breed, breeds, codeIndex(breeds, filter.breed));
    const Entries categories = codes(QStringLiteral("Todas"), HerdCodes::kCategories,
                                     [&](const QString &code) { return labels.category(code); });
    fill(m_category, categories, codeIndex(categories, filter.category));
    // The entry without a value has the label of "active", so that label appears twice. An empty
    // status selects index 0, "active" index 1 and "sold" index 2.
    Entries statuses = codes(labels.status(QStringLiteral("active")),
                             {QStringLiteral("active"), QStringLiteral("sold"), QStringLiteral("dead"),
                              QStringLiteral("excluded")},
                             [&](const QString &code) { return labels.status(code); });
    statuses.append({QStringLiteral("…"), cattle::CattleListFilter::kAllStatuses});
    fill(m_status, statuses, codeIndex(statuses, filter.status));
    const Entries pregnancies = codes(QStringLiteral("Todas"),
                                      {QStringLiteral("pregnant"), QStringLiteral("empty"), QStringLiteral("abortion")},
                                      [&](const QString &code) { return labels.pregnancy(code); });
    fill(m_pregnancy, pregnancies, codeIndex(pregnancies, filter.pregnancy));

    // Modules: with no farm chosen and several farms, each carries its farm.
    Entries moduleEntries{{QStringLiteral("Todos"), QVariant()}};
    // Modules of different farms may share a name, so the farm is put in front when the list can
    // mix farms.
    const bool withFarm = !filter.farmId && farms.size() > 1;
    for (const db::ModuleRow &module : filter.offeredModules(modules)) {
        QString label = module.name;
        if (withFarm) {
            QString farmName;
            for (const db::FarmRow &farm : farms) {
                if (farm.id == module.farmId) {
                    farmName = farm.name;
                    break;
                }
            }
            label = farmName + QStringLiteral(" — ") + module.name;
        }
        moduleEntries.append({label, module.id});
    }
    fill(m_module, moduleEntries, choiceIndex(moduleEntries, filter.moduleId));

    Entries paddockEntries{{QStringLiteral("Todos"), QVariant()}};
    for (const db::PaddockRow &paddock : filter.offeredPaddocks(paddocks)) {
        const QString label = paddock.moduleName.isEmpty() ? paddock.name
                                                           : paddock.moduleName + QStringLiteral(" → ") + paddock.name;
        paddockEntries.append({label, paddock.id});
    }
    fill(m_paddock, paddockEntries, choiceIndex(paddockEntries, filter.paddockId));

    Entries lotEntries{{QStringLiteral("Todos"), QVariant()}};
    for (const cattle::MapLotOption &lot : lots)
        lotEntries.append({lot.label, lot.value});
    int lotShown = choiceIndex(lotEntries, filter.mapLotId);
    if (filter.mapLotId == cattle::CattleListFilter::kDefaultLot)
        lotShown = indexOfValue(lotEntries, cattle::CattleListFilter::kDefaultLot); // -1: no entry
    fill(m_mapLot, lotEntries, lotShown);

    const Entries sorts{{QStringLiteral("Mais recentes"), cattle::CattleListFilter::kSortRecent},
                        {QStringLiteral("UID"), cattle::CattleListFilter::kSortUid},
                        {QStringLiteral("Nome"), cattle::CattleListFilter::kSortName},
                        {QStringLiteral("Peso"), cattle::CattleListFilter::kSortWeight}};
    // Each sort entry has a value, so there is no "none" here; an unknown or empty key shows the
    // first entry, "Mais recentes".
    fill(m_sort, sorts, std::max(0, indexOfValue(sorts, filter.sortKey)));
}

} // namespace bovira
