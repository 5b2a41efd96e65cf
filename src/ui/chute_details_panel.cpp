/*
 * Folds an animal's editable details under a toggle and keeps them in step with a ChuteWorkState.
 * The fields are built on the first opening; until then the fill and render methods return at
 * once. What the operator enters goes from the controls to the state, while the state's changed
 * signal runs render and its metaChanged signal refills the lists. The panel's own writes stay out
 * of the state because text handlers check m_showing and the combos are listened to through
 * activated, which only the user triggers.
 */
#include "ui/chute_details_panel.h"

#include "data/brete/chute_work_state.h"
#include "data/cattle/cattle_form_rules.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "ui/widgets/elided_combo_box.h"
#include "util/text.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QToolButton>

namespace bovira {

using brete::ChuteChoice;
using brete::ChuteField;

namespace {

// The cells: three per line above this content width, two above the next.
constexpr int kDetailsThreeAbove = 900;
constexpr int kDetailsTwoAbove = 520;
constexpr int kDetailsGap = 12;

// The codes are stored as item data and passed to the state as they stand; only their labels
// depend on the localizations. The order here is the order in the drop-down.
const QStringList kSexCodes = {QStringLiteral("M"), QStringLiteral("F")};
const QStringList kCategoryCodes = {QStringLiteral("bezerro"), QStringLiteral("bezerra"),   QStringLiteral("garrote"),
                                    QStringLiteral("novilha"), QStringLiteral("boi"),       QStringLiteral("vaca"),
                                    QStringLiteral("touro"),   QStringLiteral("matriz"),    QStringLiteral("reprodutor"),
                                    QStringLiteral("outro")};
const QStringList kBreedCodes = {QStringLiteral("nelore"),  QStringLiteral("angus"),      QStringLiteral("brahman"),
                                 QStringLiteral("hereford"), QStringLiteral("guzera"),    QStringLiteral("senepol"),
                                 QStringLiteral("cruzamento"), QStringLiteral("outro")};
const QStringList kStatusCodes = {QStringLiteral("active"), QStringLiteral("sold"),
                                  QStringLiteral("sold_frigorifico"), QStringLiteral("dead"),
                                  QStringLiteral("transferred"), QStringLiteral("missing"),
                                  QStringLiteral("excluded")};

using ChoiceEntries = QList<std::pair<QString, QString>>;

// Clearing drops the current choice and the first added entry becomes current, so render has to
// put the state's choice back after a refill.
void fillCombo(QComboBox *combo, const ChoiceEntries &entries)
{
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const auto &[code, label] : entries)
        combo->addItem(label, code);
}

template <typename Label>
ChoiceEntries labelledCodes(const QStringList &codes, const Label &label)
{
    ChoiceEntries entries;
    for (const QString &code : codes)
        entries.append({code, label(code)});
    return entries;
}

// A value outside its list shows the list's stand-in entry; the state keeps
// it until a choice is made.
void showCode(QComboBox *combo, const QString &code, int fallback)
{
    // findData gives -1 for a code that is not listed. A fallback of -1 then leaves the combo with
    // nothing selected, while any other fallback names the entry to show.
    const int found = combo->findData(code);
    const int index = found >= 0 ? found : fallback;
    if (combo->currentIndex() != index) {
        const QSignalBlocker quiet(combo);
        combo->setCurrentIndex(index);
    }
}

// The control becomes a child of the cell. The cell itself has no parent until layOut adds it to
// the grid, which hands it to m_content.
QWidget *detailsCell(const QString &label, QWidget *control)
{
    auto *widget = new QWidget;
    auto *inner = new QVBoxLayout(widget);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(4);
    auto *caption = new QLabel(label);
    caption->setTextFormat(Qt::PlainText);
    caption->setProperty("role", QStringLiteral("muted"));
    QFont font = caption->font();
    font.setPixelSize(12);
    caption->setFont(font);
    caption->setBuddy(control);
    inner->addWidget(caption);
    inner->addWidget(control);
    return widget;
}

} // namespace

// The state and the localizations are kept by reference, not copied, so both must outlive their
// use here; setLocalizations can replace the latter.
ChuteDetailsPanel::ChuteDetailsPanel(brete::ChuteWorkState &state, const AppLocalizations &localizations,
                                     QWidget *parent)
    : QFrame(parent)
    , m_state(state)
    , m_localizations(&localizations)
{
    setObjectName(QStringLiteral("detailsPanel"));
    setProperty("role", QStringLiteral("outlinedBox"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(8);
    m_toggle = new QToolButton;
    m_toggle->setObjectName(QStringLiteral("detailsToggle"));
    m_toggle->setText(QStringLiteral("Detalhes do animal — editar todas as informações"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setAutoRaise(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_toggle->setMinimumHeight(40);
    QFont bold = m_toggle->font();
    bold.setWeight(QFont::DemiBold);
    m_toggle->setFont(bold);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("detailsContent"));
    // The columns depend on the width of the content, not of the panel with its margins, so the
    // content's own resize events are watched.
    m_content->installEventFilter(this);
    m_grid = new QGridLayout(m_content);
    m_grid->setContentsMargins(0, 0, 0, 8);
    m_grid->setHorizontalSpacing(kDetailsGap);
    m_grid->setVerticalSpacing(kDetailsGap);
    m_content->hide();
    // The fields are made when the panel is first opened: most animals pass
    // with it folded, and a page that opens sooner waits on none of them.
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        // isVisibleTo asks only whether the content is folded inside the panel; isVisible would
        // also be false while the panel or its window is hidden.
        const bool open = !m_content->isVisibleTo(this);
        if (open)
            buildContent();
        m_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(open);
    });

    column->addWidget(m_toggle);
    column->addWidget(m_content);
    connect(&m_state, &brete::ChuteWorkState::metaChanged, this, [this] {
        fillChoices();
        fillAnimals();
    });
    connect(&m_state, &brete::ChuteWorkState::changed, this, &ChuteDetailsPanel::render);
}

// Runs once: m_name is null until the fields exist, and the fill and render methods use the same
// test. The fields are made and connected first, then filled, then rendered, since render looks
// the state's codes up in the filled lists.
void ChuteDetailsPanel::buildContent()
{
    if (m_name)
        return;
    const auto choice = [](const char *objectName) {
        auto *combo = new ElidedComboBox;
        combo->setObjectName(QLatin1String(objectName));
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return static_cast<QComboBox *>(combo);
    };
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("nameField"));
    m_sex = choice("sexChoice");
    // These names follow the order of ChuteChoice, whose values index m_choices. A change to that
    // order has to be made here too, or the object names land on the wrong combos.
    const char *choiceNames[] = {"categoryChoice", "breedChoice", "statusChoice",
                                 "paddockChoice",  "sireChoice",  "damChoice"};
    for (std::size_t i = 0; i < m_choices.size(); ++i)
        m_choices[i] = choice(choiceNames[i]);
    // Tens of thousands of animals cost the sire and dam choices one list.
    m_animals = new ChoiceListModel(kDash, this);
    for (const ChuteChoice which : {ChuteChoice::Sire, ChuteChoice::Dam}) {
        m_choices[std::size_t(which)]->setModel(m_animals);
        // Found by typing part of a uid or name.
        makeSearchable(m_choices[std::size_t(which)]);
    }
    m_birth = new QLineEdit;
    m_birth->setObjectName(QStringLiteral("birthField"));
    m_birth->setPlaceholderText(QStringLiteral("AAAA-MM-DD"));
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("notesField"));
    m_notes->setTabChangesFocus(true);
    m_notes->setFixedHeight(2 * m_notes->fontMetrics().lineSpacing() + 34);

    const auto chosen = [this](ChuteChoice which) { return m_choices[std::size_t(which)]; };
    // The order is the reading order in the grid. The notes must stay last, because layOut gives
    // the last cell a row of its own.
    m_cells = {detailsCell(QStringLiteral("Nome / apelido"), m_name),
               detailsCell(QStringLiteral("Sexo"), m_sex),
               detailsCell(QStringLiteral("Categoria"), chosen(ChuteChoice::Category)),
               detailsCell(QStringLiteral("Raça"), chosen(ChuteChoice::Breed)),
               detailsCell(QStringLiteral("Data de nascimento"), m_birth),
               detailsCell(QStringLiteral("Status"), chosen(ChuteChoice::Status)),
               detailsCell(QStringLiteral("Piquete atual"), chosen(ChuteChoice::Paddock)),
               detailsCell(QStringLiteral("Pai"), chosen(ChuteChoice::Sire)),
               detailsCell(QStringLiteral("Mãe"), chosen(ChuteChoice::Dam)),
               detailsCell(QStringLiteral("Observações"), m_notes)};
    // Only a starting arrangement: the next resize of the content picks the column count from its
    // real width.
    layOut(3);

    // The operator's changes go to the state; the panel's own writes do not.
    for (const auto &[field, which] : {std::pair{m_name, ChuteField::Name}, std::pair{m_birth, ChuteField::Birth}}) {
        connect(field, &QLineEdit::textChanged, this, [this, which](const QString &text) {
            // textChanged also fires for setText, so render raises m_showing around its writes.
            if (!m_showing)
                m_state.editField(which, text);
        });
    }
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_showing)
            m_state.editField(ChuteField::Notes, m_notes->toPlainText());
    });
    connect(m_sex, &QComboBox::activated, this,
            [this](int index) { m_state.setSex(m_sex->itemData(index).toString()); });
    // The position in m_choices is cast back to its ChuteChoice, the reverse of the lookups by
    // std::size_t(which).
    for (std::size_t i = 0; i < m_choices.size(); ++i) {
        QComboBox *combo = m_choices[i];
        connect(combo, &QComboBox::activated, this, [this, combo, i](int index) {
            m_state.choose(ChuteChoice(i), combo->itemData(index).toString());
        });
    }

    fillChoices();
    fillAnimals();
    render();
}

// The animals are not refilled, since their labels come from the state and not from the
// localizations. render follows because the refill lost the current choices.
void ChuteDetailsPanel::setLocalizations(const AppLocalizations &localizations)
{
    m_localizations = &localizations;
    fillChoices();
    render();
}

bool ChuteDetailsPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::Resize) {
        // The limits themselves belong to the narrower layout: 901 gives three columns, 900 gives
        // two, 521 gives two and 520 gives one.
        const int width = m_content->width();
        layOut(width > kDetailsThreeAbove ? 3 : width > kDetailsTwoAbove ? 2 : 1);
    }
    return QFrame::eventFilter(watched, event);
}

// Does nothing when the column count is unchanged, so most steps of a window resize leave the grid
// alone.
void ChuteDetailsPanel::layOut(int columns)
{
    if (columns == m_columns || m_cells.isEmpty())
        return;
    m_columns = columns;
    // Deleting a layout item does not delete its widget, so the cells survive and are added again
    // below. takeAt returns null once the grid is empty, which ends the loop.
    while (QLayoutItem *item = m_grid->takeAt(0))
        delete item;
    // All three columns are set, so that one left over from a wider arrangement gives up its share
    // of the width.
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    // With ten cells in three columns, the nine before the notes fill rows 0 to 2 and the notes go
    // to row (10 - 2) / 3 + 1 = 3. In two columns they go to row 5, in one column to row 9.
    const int count = int(m_cells.size());
    for (int i = 0; i < count - 1; ++i)
        m_grid->addWidget(m_cells.at(i), i / columns, i % columns);
    // The notes take the whole width.
    m_grid->addWidget(m_cells.last(), (count - 2) / columns + 1, 0, 1, columns);
}

void ChuteDetailsPanel::fillChoices()
{
    if (!m_name)
        return;
    const DomainLabels labels(*m_localizations);
    fillCombo(m_sex, labelledCodes(kSexCodes, [&](const QString &code) { return labels.sex(code); }));
    fillCombo(m_choices[std::size_t(ChuteChoice::Category)],
              labelledCodes(kCategoryCodes, [&](const QString &code) { return labels.category(code); }));
    fillCombo(m_choices[std::size_t(ChuteChoice::Breed)],
              labelledCodes(kBreedCodes, [&](const QString &code) { return labels.breed(code); }));
    fillCombo(m_choices[std::size_t(ChuteChoice::Status)],
              labelledCodes(kStatusCodes, [&](const QString &code) { return labels.status(code); }));

    // The dash entry comes first because render falls back to index 0 for a paddock that is not in
    // the list.
    ChoiceEntries entries = {{QString(), kDash}};
    for (const db::PaddockRow &paddock : m_state.paddocks())
        entries.append({paddock.id, paddock.moduleName.isEmpty()
                                        ? paddock.name
                                        : QString(paddock.moduleName + QStringLiteral(" / ") + paddock.name)});
    fillCombo(m_choices[std::size_t(ChuteChoice::Paddock)], entries);
}

// The sire and dam combos share m_animals, so one setChoices call refreshes both.
void ChuteDetailsPanel::fillAnimals()
{
    if (!m_name)
        return;
    const QList<cattle::form::ParentCandidate> &animals = m_state.farmCattle();
    QList<ChoiceListModel::Choice> choices;
    choices.reserve(animals.size());
    for (const cattle::form::ParentCandidate &animal : animals) {
        choices.append({animal.id, animal.label});
    }
    // Replacing the shared model's rows can move the current index of either combo, so both are
    // silenced during the change.
    const QSignalBlocker quietSire(m_choices[std::size_t(ChuteChoice::Sire)]);
    const QSignalBlocker quietDam(m_choices[std::size_t(ChuteChoice::Dam)]);
    m_animals->setChoices(std::move(choices));
}

// Copies the state into the controls, touching only those that differ. It can therefore run after
// each change of the state without disturbing a field being typed in.
void ChuteDetailsPanel::render()
{
    if (!m_name)
        return;
    {
        // The flag returns to its earlier value at the end of this block, which covers just the
        // text fields.
        const QScopedValueRollback<bool> showing(m_showing, true);
        for (const auto &[field, which] :
             {std::pair{m_name, ChuteField::Name}, std::pair{m_birth, ChuteField::Birth}}) {
            const QString &text = m_state.field(which);
            // Rewriting text that already matches would throw the cursor to the end while the
            // operator edits in the middle.
            if (field->text() != text) {
                field->setText(text);
                field->setCursorPosition(int(text.size()));
            }
        }
        // setPlainText also resets the cursor and the undo history, so equal notes are left alone.
        if (m_notes->toPlainText() != m_state.field(ChuteField::Notes))
            m_notes->setPlainText(m_state.field(ChuteField::Notes));
    }
    showCode(m_sex, m_state.sex(), -1);
    const std::pair<ChuteChoice, const char *> defaults[] = {
        {ChuteChoice::Category, "bezerro"}, {ChuteChoice::Breed, "nelore"}, {ChuteChoice::Status, "active"}};
    for (const auto &[which, fallback] : defaults) {
        QComboBox *combo = m_choices[std::size_t(which)];
        // Each fallback code must stay in its own list above; otherwise findData gives -1 here and
        // an unlisted value shows as blank.
        showCode(combo, m_state.choice(which), combo->findData(QLatin1String(fallback)));
    }
    showCode(m_choices[std::size_t(ChuteChoice::Paddock)], m_state.choice(ChuteChoice::Paddock), 0);
    // The row is looked up in the shared model, and a negative result is raised to 0, so a parent
    // that is not among the farm's animals shows as none.
    for (const ChuteChoice which : {ChuteChoice::Sire, ChuteChoice::Dam}) {
        QComboBox *combo = m_choices[std::size_t(which)];
        // The first row stands for none.
        const int index = std::max(m_animals->rowOf(m_state.choice(which)), 0);
        if (combo->currentIndex() != index) {
            const QSignalBlocker quiet(combo);
            combo->setCurrentIndex(index);
        }
    }
    // Only the fields are disabled. The toggle still works, so the details of a read-only animal
    // can be unfolded and read.
    const bool writable = !m_state.isReadOnly();
    for (QWidget *control : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_birth),
                             static_cast<QWidget *>(m_notes), static_cast<QWidget *>(m_sex)})
        control->setEnabled(writable);
    for (QComboBox *combo : m_choices)
        combo->setEnabled(writable);
}

} // namespace bovira
