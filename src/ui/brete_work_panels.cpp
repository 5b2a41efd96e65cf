#include "ui/brete_work_panels.h"

#include "data/brete/immediate_pick.h"
#include "data/brete/separation_session.h"
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "providers/service_container.h"
#include "ui/brete_medication_panel.h"
#include "ui/brete_pregnancy_panel.h"
#include "ui/brete_scale_bar.h"
#include "ui/brete_separation_panel.h"
#include "ui/brete_work_page.h"
#include "ui/immediate_separation_sheet.h"

#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

namespace bovira {

namespace {

void place(QWidget *slot, QWidget *panel)
{
    slot->layout()->addWidget(panel);
}

} // namespace

BreteWorkPanels::BreteWorkPanels(BreteWorkPage &page)
    : QObject(&page)
    , m_page(page)
{
    setObjectName(QStringLiteral("breteWorkPanels"));
    ServiceContainer *services = &page.services();
    m_separation = new brete::SeparationSession([services] { return services->breteRepository(); },
                                                page.sessionId(), this);

    // The scale bar under the weight box; it fills the box through the page.
    m_scaleBar = new BreteScaleBar(services->scaleService(), page.isReadOnly());
    m_scaleBar->setWeightField(page.weightField(), [&page](const QString &text) { page.fillWeight(text, true); });
    m_scaleBar->setWeightFlags([&page] { return std::make_pair(page.weightTyped(), page.weightFromScale()); });
    place(page.scaleBarSlot(), m_scaleBar);

    // Separation: the panel under the header, the group badge over the
    // weight box's top-right corner, the rules' badge over its top-left.
    m_separationPanel = new BreteSeparationPanel(*m_separation);
    place(page.separationSlot(), m_separationPanel);
    m_sepBadge = new SepGroupBadge;
    place(page.sepBadgeSlot(), m_sepBadge);
    m_immBadge = new ImmediateSeparationBadge(*m_separation, [&page] {
        brete::ImmPageValues values;
        values.weightText = page.weightText();
        values.birthText = page.birthText();
        values.sex = page.sex();
        values.category = page.category();
        values.breed = page.breed();
        values.pregnancyStatus = page.pregnancyStatus();
        values.status = page.status();
        return values;
    });
    place(page.immBadgeSlot(), m_immBadge);

    // The medication panel (two thirds) and the pregnancy panel (one third).
    m_medication = new BreteMedicationPanel([services] { return services->medicationCatalogue(); }, page.farmId(),
                                            page.isReadOnly());
    place(page.medicationSlot(), m_medication);
    m_pregnancy =
        new BretePregnancyPanel(DomainLabels(appLocalizationsFor(services->localePreference().value())));
    place(page.pregnancySlot(), m_pregnancy);

    // Panels to page.
    connect(m_medication, &BreteMedicationPanel::selectionChanged, &page,
            [&page](const QStringList &ids) { page.setSelectedVaccines(ids); });
    connect(m_medication, &BreteMedicationPanel::catalogueChanged, &page,
            [this] { m_page.setVaccines(m_medication->vaccines()); });
    connect(m_pregnancy, &BretePregnancyPanel::sexChanged, &page, [&page](const QString &sex) { page.setSex(sex); });
    connect(m_pregnancy, &BretePregnancyPanel::pregnancyStatusChanged, &page,
            [&page](const QString &status) { page.setPregnancyStatus(status); });
    connect(&services->localePreference(), &StateCellBase::changed, m_pregnancy, [this, services] {
        m_pregnancy->setLabels(DomainLabels(appLocalizationsFor(services->localePreference().value())));
    });

    // The page's separation controls.
    connect(&page, &BreteWorkPage::separationModeRequested, m_separation, &brete::SeparationSession::toggleMode);
    connect(&page, &BreteWorkPage::immediateRulesRequested, this, [this] { openRules(); });
    connect(&page, &BreteWorkPage::recordRowTapped, m_separation, &brete::SeparationSession::assignToActive);
    connect(&page, &BreteWorkPage::weightEdited, m_immBadge, &ImmediateSeparationBadge::syncHits);

    connect(&page, &BreteWorkPage::changed, this, &BreteWorkPanels::followPage);
    connect(m_separation, &brete::SeparationSession::changed, this, &BreteWorkPanels::followSeparation);
    followPage();

    // The stored settings are read once the page's host has connected to it.
    QMetaObject::invokeMethod(this, [this] { m_separation->load(); }, Qt::QueuedConnection);
}

BreteWorkPanels::~BreteWorkPanels() = default;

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

void BreteWorkPanels::followPage()
{
    const bool editable = m_page.isEditable();
    if (m_scaleBar)
        m_scaleBar->setSaving(m_page.isSaving());
    if (m_medication) {
        if (m_medication->vaccines() != m_page.vaccines())
            m_medication->setVaccines(m_page.vaccines());
        m_medication->setSelectedIds(m_page.selectedVaccines());
        m_medication->setWeightText(m_page.weightText());
        m_medication->setEditable(editable);
    }
    if (m_pregnancy) {
        m_pregnancy->setSex(m_page.sex());
        m_pregnancy->setPregnancyStatus(m_page.pregnancyStatus());
        m_pregnancy->setEditable(editable);
    }
    if (m_sepBadge) {
        const std::optional<QString> id = m_page.currentCattleId();
        m_sepBadge->setGroup(id ? m_separation->groupOf(*id) : std::nullopt);
    }
    if (m_immBadge)
        m_immBadge->refresh();
    // The header's separation buttons wait for the stored settings (and,
    // as the page has it, for no record being sent).
    if (!m_separation->isLoaded() || m_rulesOpen) {
        for (const char *name : {"sepModeButton", "immSepButton"}) {
            if (auto *button = m_page.findChild<QPushButton *>(QLatin1String(name)))
                button->setEnabled(false);
        }
    }
}

void BreteWorkPanels::followSeparation()
{
    const brete::SessionSepState &state = m_separation->state();
    if (!(m_page.sepState() == state))
        m_page.setSepState(state);
    if (m_page.sepMode() != m_separation->sepMode())
        m_page.setSepMode(m_separation->sepMode());
    if (m_page.activeSepN() != m_separation->activeN())
        m_page.setActiveSepN(m_separation->activeN());
    // The buttons, the badges and the page's table.
    m_page.separationEdited();
}

QCoro::Task<> BreteWorkPanels::openRules()
{
    if (m_rulesOpen || !m_separation->isLoaded() || !m_page.isEditable())
        co_return;
    QPointer<BreteWorkPanels> self(this);
    m_rulesOpen = true;
    followPage();
    co_await openImmediateSeparationSheet(&m_page, *m_separation);
    if (!self)
        co_return;
    m_rulesOpen = false;
    m_page.separationEdited(); // the page redraws; the badges follow the rules
    Q_EMIT rulesClosed();
}

} // namespace bovira
