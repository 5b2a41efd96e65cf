#pragma once

#include "data/brete/separation_types.h"
#include "ui/sep_group_badge.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace bovira {

namespace brete {
class SeparationSession;
}

// One group of the separation panel: its badge, a colour swatch that opens
// the colour menu, and how many animals it holds. The active group's chip is
// tinted and outlined in its colour; a tap makes the group active.
class SepChip : public QWidget
{
    Q_OBJECT
public:
    SepChip(const brete::SepGroup &group, int count, bool active, QWidget *parent = nullptr);

    const brete::SepGroup &group() const { return m_group; }
    bool isActive() const { return m_active; }
    int count() const { return m_count; }
    QToolButton *swatch() const { return m_swatch; }

Q_SIGNALS:
    void tapped();
    void swatchTapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    brete::SepGroup m_group;
    int m_count;
    bool m_active;
    QToolButton *m_swatch;
};

// The separation panel shown under the page's header while separation mode
// is on: the hint line, one chip per group, and "Grupo" to add a group
// while there are fewer than six. Follows the session's changes.
class BreteSeparationPanel : public QWidget
{
    Q_OBJECT
public:
    explicit BreteSeparationPanel(brete::SeparationSession &session, QWidget *parent = nullptr);

    QList<SepChip *> chips() const;
    // The colour menu of the group last asked for, while it is open.
    QMenu *colorMenu() const { return m_menu; }
    // Opens the colour menu of group `n` under its swatch.
    void openColorMenu(int n);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    brete::SeparationSession &m_session;
    QList<SepChip *> m_chips;
    QWidget *m_chipBox;
    QPushButton *m_add;
    QMenu *m_menu;
};

// The header's two separation buttons: "Separar" ("Sair da separação" while
// the mode is on) and "Sep. imediata", which opens the rules sheet. Both
// wait for the session's stored settings and for no record being sent.
// Only for writable sessions.
class SeparationHeaderButtons : public QWidget
{
    Q_OBJECT
public:
    explicit SeparationHeaderButtons(brete::SeparationSession &session, QWidget *parent = nullptr);

    void setSaving(bool saving);
    QPushButton *modeButton() const { return m_mode; }
    QPushButton *rulesButton() const { return m_rules; }

    // Opens the rules sheet and completes when it has closed.
    QCoro::Task<> openRules();

Q_SIGNALS:
    // The rules sheet has closed: the page redraws its badge.
    void rulesClosed();

private:
    void render();

    brete::SeparationSession &m_session;
    bool m_saving = false;
    bool m_sheetOpen = false;
    QPushButton *m_mode;
    QPushButton *m_rules;
};

} // namespace bovira
