#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class QLineEdit;
class QWidget;

namespace bovira {

namespace brete {
class ChuteWorkState;
class SeparationSession;
}

class BreteMedicationPanel;
class BretePregnancyPanel;
class BreteScaleBar;
class BreteSeparationPanel;
class ImmediateSeparationBadge;
class SepGroupBadge;
class ServiceContainer;

// Where the chute work page takes its panels: empty widgets with a vertical
// layout and no margins (an empty slot takes no room), the page's weight
// field that the scale fills, and the page itself, over which the rules
// sheet opens.
struct BreteWorkSlots
{
    QWidget *host = nullptr;
    QLineEdit *weightField = nullptr;
    // Under the branding and weight boxes.
    QWidget *scaleBar = nullptr;
    // Under the header's buttons, shown only in separation mode.
    QWidget *separation = nullptr;
    // Side by side above "REC": two thirds and one third.
    QWidget *medication = nullptr;
    QWidget *pregnancy = nullptr;
    // Over the weight box's top-right and top-left corners.
    QWidget *sepBadge = nullptr;
    QWidget *immBadge = nullptr;
};

// The chute work page's panels in the page's slots: the scale bar, the
// separation panel with the group badge and the immediate-separation badge
// over the weight box, and the medication and pregnancy panels. Each shows
// the page's ChuteWorkState and writes the operator's changes to it.
class BreteWorkPanels : public QObject
{
    Q_OBJECT
public:
    BreteWorkPanels(brete::ChuteWorkState &state, ServiceContainer &services, const BreteWorkSlots &slots);
    ~BreteWorkPanels() override;

    brete::SeparationSession &separation() const;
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
    // The state changed: the panels follow.
    void followState();

    brete::ChuteWorkState &m_state;
    QPointer<QWidget> m_host;
    QPointer<BreteScaleBar> m_scaleBar;
    QPointer<BreteSeparationPanel> m_separationPanel;
    QPointer<SepGroupBadge> m_sepBadge;
    QPointer<ImmediateSeparationBadge> m_immBadge;
    QPointer<BreteMedicationPanel> m_medication;
    QPointer<BretePregnancyPanel> m_pregnancy;
};

} // namespace bovira
