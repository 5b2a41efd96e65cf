/*
 * Builds the panels of the chute work page, puts each in its slot and ties them to one shared
 * ChuteWorkState. What the operator does in a panel goes through a signal or a callback into the
 * state's setters; when the state reports a change, followState writes its values back into the
 * panels, so the state decides what they show. The slots and the state must exist before the
 * constructor runs. The rules sheet is opened from here too, with a flag in the state marking it
 * as open.
 */
#include "ui/brete_work_panels.h"

#include "data/brete/chute_work_state.h"
#include "data/brete/immediate_pick.h"
#include "data/brete/separation_session.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "providers/service_container.h"
#include "ui/brete_medication_panel.h"
#include "ui/brete_pregnancy_panel.h"
#include "ui/brete_scale_bar.h"
#include "ui/brete_separation_panel.h"
#include "ui/immediate_separation_sheet.h"

#include <QLayout>
#include <QLineEdit>

namespace bovira {

namespace {

void placeInSlot(QWidget *slot, QWidget *panel)
{
    // The slot must already have a layout. Adding the panel makes the slot its parent, which is
    // why the panels are created without one.
    slot->layout()->addWidget(panel);
}

} // namespace

BreteWorkPanels::BreteWorkPanels(brete::ChuteWorkState &state, ServiceContainer &services,
                                 const BreteWorkSlots &slots)
    : QObject(slots.host)
    , m_state(state)
    , m_host(slots.host)
{
    setObjectName(QStringLiteral("breteWorkPanels"));
    ServiceContainer *container = &services;
    // The callbacks below keep these plain pointers, so the state and the container must outlive
    // the panels that call them.
    brete::ChuteWorkState *shown = &state;

    // The scale bar under the weight box; it fills the weight through the state.
    m_scaleBar = new BreteScaleBar(services.scaleService(), state.isReadOnly());
    m_scaleBar->setWeightField(slots.weightField, [shown](const QString &text) { shown->fillWeight(text, true); });
    m_scaleBar->setWeightFlags([shown] { return std::make_pair(shown->weightTyped(), shown->weightFromScale()); });
    placeInSlot(slots.scaleBar, m_scaleBar);

    // Separation: the panel under the header, the group badge over the
    // weight box's top-right corner, the rules' badge over its top-left.
    m_separationPanel = new BreteSeparationPanel(state.separation());
    placeInSlot(slots.separation, m_separationPanel);
    m_sepBadge = new SepGroupBadge;
    placeInSlot(slots.sepBadge, m_sepBadge);
    // The badge gets a function instead of values, so each call reads the weight, birth and
    // choices as they stand in the state at that moment.
    m_immBadge = new ImmediateSeparationBadge(state.separation(), [shown] {
        brete::ImmPageValues values;
        values.weightText = shown->field(brete::ChuteField::Weight);
        values.birthText = shown->field(brete::ChuteField::Birth);
        values.sex = shown->sex();
        values.category = shown->category();
        values.breed = shown->breed();
        values.pregnancyStatus = shown->pregnancyStatus();
        values.status = shown->status();
        return values;
    });
    placeInSlot(slots.immBadge, m_immBadge);

    // The medication panel (two thirds) and the pregnancy panel (one third).
    m_medication = new BreteMedicationPanel([container] { return container->medicationCatalogue(); },
                                            state.farmId(), state.isReadOnly());
    placeInSlot(slots.medication, m_medication);
    m_pregnancy =
        new BretePregnancyPanel(DomainLabels(appLocalizationsFor(services.localePreference().value())));
    placeInSlot(slots.pregnancy, m_pregnancy);

    // Panels to the state.
    connect(m_medication, &BreteMedicationPanel::selectionChanged, this,
            [shown](const QStringList &ids) { shown->setSelectedVaccines(ids); });
    connect(m_medication, &BreteMedicationPanel::catalogueChanged, this,
            [this] { m_state.setVaccines(m_medication->vaccines()); });
    connect(m_pregnancy, &BretePregnancyPanel::sexChanged, this, [shown](const QString &sex) { shown->setSex(sex); });
    connect(m_pregnancy, &BretePregnancyPanel::pregnancyStatusChanged, this,
            [shown](const QString &status) { shown->setPregnancyStatus(status); });
    // The labels given at construction are for the language of that moment; a change of the
    // preference replaces them in the panel already on screen.
    connect(&services.localePreference(), &StateCellBase::changed, m_pregnancy, [this, container] {
        m_pregnancy->setLabels(DomainLabels(appLocalizationsFor(container->localePreference().value())));
    });

    // An edited weight reaches the rules' badge through its own signal, without a pass over all
    // the panels.
    connect(&state, &brete::ChuteWorkState::weightEdited, m_immBadge, &ImmediateSeparationBadge::syncHits);
    connect(&state, &brete::ChuteWorkState::changed, this, &BreteWorkPanels::followState);
    // The signal tells only of later changes, so the first values are written by hand.
    followState();
}

BreteWorkPanels::~BreteWorkPanels() = default;

brete::SeparationSession &BreteWorkPanels::separation() const
{
    return m_state.separation();
}

BreteScaleBar *BreteWorkPanels::scaleBar() const
{
    return m_scaleBar;
}

BreteSeparationPanel *BreteWorkPanels::separationPanel() const
{
    return m_separationPanel;
}

SepGroupBadge *BreteWorkPanels::sepBadge() const
{
    return m_sepBadge;
}

ImmediateSeparationBadge *BreteWorkPanels::immBadge() const
{
    return m_immBadge;
}

BreteMedicationPanel *BreteWorkPanels::medicationPanel() const
{
    return m_medication;
}

BretePregnancyPanel *BreteWorkPanels::pregnancyPanel() const
{
    return m_pregnancy;
}

// Writes the whole state into the panels, whatever part of it changed. The panels belong to their
// slots and may be destroyed before this object, hence a check of each pointer before its use.
void BreteWorkPanels::followState()
{
    const bool editable = m_state.isEditable();
    if (m_scaleBar)
        m_scaleBar->setSaving(m_state.isSaving());
    if (m_medication) {
        // The list may have come from this very panel, through catalogueChanged; an equal one is
        // not handed back to it.
        if (m_medication->vaccines() != m_state.vaccines())
            m_medication->setVaccines(m_state.vaccines());
        m_medication->setSelectedIds(m_state.selectedVaccines());
        // Doses for a weight that "REC" would record; a slip (or a tag) in
        // the weight box doses nothing.
        m_medication->setWeightKg(m_state.recordableWeightKg());
        m_medication->setEditable(editable);
    }
    if (m_pregnancy) {
        m_pregnancy->setSex(m_state.sex());
        m_pregnancy->setPregnancyStatus(m_state.pregnancyStatus());
        m_pregnancy->setEditable(editable);
    }
    if (m_sepBadge) {
        // With no current animal the badge is given no group, which also takes away the group of
        // the animal before.
        const std::optional<QString> id = m_state.currentCattleId();
        m_sepBadge->setGroup(id ? m_state.separation().groupOf(*id) : std::nullopt);
    }
    if (m_immBadge)
        m_immBadge->refresh();
}

// Returns at once, without rulesClosed, when the sheet is already open, the separation is not
// loaded, the state is not editable or the page is gone.
QCoro::Task<> BreteWorkPanels::openRules()
{
    if (m_state.rulesOpen() || !m_state.separation().isLoaded() || !m_state.isEditable() || !m_host)
        co_return;
    // The page may be destroyed while the sheet is open; after the wait no member may be touched
    // until this pointer has been checked.
    QPointer<BreteWorkPanels> self(this);
    // Set before the wait, so that a second call made while the sheet is open ends at the first
    // check.
    m_state.setRulesOpen(true);
    co_await openImmediateSeparationSheet(m_host, m_state.separation());
    if (!self)
        co_return;
    // The page redraws; the badges follow the rules.
    m_state.setRulesOpen(false);
    // Sent after the flag is cleared, so receivers no longer find the rules marked as open.
    Q_EMIT rulesClosed();
}

} // namespace bovira
