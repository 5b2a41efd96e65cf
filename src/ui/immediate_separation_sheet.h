#pragma once

#include "data/brete/immediate_pick.h"
#include "ui/widgets/bottom_sheet.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace bovira {

namespace brete {
class SeparationSession;
}

// The sheet in which the session's immediate-separation rules are edited:
// the switch that turns them on at the chute, one card per rule group with
// its rules (field, operator, value, and the upper bound of "entre"), and
// the button that adds a group. Every edit goes straight into the session's
// configuration and is saved 400 ms after the last one.
class ImmediateSeparationSheet : public BottomSheet
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;

    ImmediateSeparationSheet(brete::SeparationSession &session, QWidget *parent = nullptr);

    // Draws the content again from the configuration.
    void rebuild();

private:
    QWidget *buildContent();
    QWidget *groupCard(int groupIndex);
    QWidget *ruleRow(int groupIndex, int ruleIndex);
    // After an edit made with the switch, a list, a button or a remove
    // icon: the sheet and the page follow, and the save is scheduled.
    void structuralEdit();

    brete::SeparationSession &m_session;
    QScrollArea *m_scroll;
    QWidget *m_holder = nullptr;
    QPointer<QWidget> m_content;
};

// Shows the rules sheet over `parent` and completes once it has closed.
QCoro::Task<> openImmediateSeparationSheet(QWidget *parent, brete::SeparationSession &session);

// The badge over the weight box that tells the operator which rule group
// the animal on the chute goes to: the group's number in its colour, or "?"
// when several match and none has been picked; then a tap opens the chooser.
// Hidden when no group matches.
class ImmediateSeparationBadge : public QWidget
{
    Q_OBJECT
public:
    // The animal's values as the page holds them now.
    using ValuesSource = std::function<brete::ImmPageValues()>;

    ImmediateSeparationBadge(brete::SeparationSession &session, ValuesSource values, QWidget *parent = nullptr);

    // Forms the badge again from the page's values (the page's redraw).
    void refresh();
    // The matching groups changed by the user's weight edit: a pick made
    // among another set lapses.
    void syncHits();
    const std::optional<brete::ImmBadgeInfo> &info() const { return m_info; }
    const brete::ImmPick &pick() const { return m_pick; }
    // Picks a group of the current hits (what the chooser does).
    void pickGroup(int n);
    // Opens the chooser when several groups match.
    QCoro::Task<> openChooser();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void groupPicked(int n);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    brete::SeparationSession &m_session;
    ValuesSource m_values;
    brete::ImmPick m_pick;
    std::optional<brete::ImmBadgeInfo> m_info;
    bool m_choosing = false;
};

} // namespace bovira
