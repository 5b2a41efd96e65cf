#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace bovira {

namespace brete {
class SeparationSession;
}

class BreteMedicationPanel;
class BretePregnancyPanel;
class BreteScaleBar;
class BreteSeparationPanel;
class BreteWorkPage;
class ImmediateSeparationBadge;
class SepGroupBadge;

// The chute work page's panels in the page's slots: the scale bar, the
// separation panel with the group badge and the immediate-separation badge
// over the weight box, and the medication and pregnancy panels. It keeps the
// panels and the page in step both ways, and owns the session's separation
// settings: they are read when the page opens, the header's separation
// buttons wait for them, and a save still waiting when the page closes is
// written before it goes.
class BreteWorkPanels : public QObject
{
    Q_OBJECT
public:
    explicit BreteWorkPanels(BreteWorkPage &page);
    ~BreteWorkPanels() override;

    brete::SeparationSession &separation() const { return *m_separation; }
    BreteScaleBar *scaleBar() const;
    BreteSeparationPanel *separationPanel() const;
    SepGroupBadge *sepBadge() const;
    ImmediateSeparationBadge *immBadge() const;
    BreteMedicationPanel *medicationPanel() const;
    BretePregnancyPanel *pregnancyPanel() const;

    // Opens the rules sheet over the page; completes when it has closed.
    QCoro::Task<> openRules();

Q_SIGNALS:
    // The rules sheet has closed.
    void rulesClosed();

private:
    // The page changed what it shows: the panels follow.
    void followPage();
    // The separation settings changed: the page follows.
    void followSeparation();

    BreteWorkPage &m_page;
    brete::SeparationSession *m_separation;
    QPointer<BreteScaleBar> m_scaleBar;
    QPointer<BreteSeparationPanel> m_separationPanel;
    QPointer<SepGroupBadge> m_sepBadge;
    QPointer<ImmediateSeparationBadge> m_immBadge;
    QPointer<BreteMedicationPanel> m_medication;
    QPointer<BretePregnancyPanel> m_pregnancy;
    bool m_rulesOpen = false;
};

} // namespace bovira
