#pragma once

// The chute work page: one chute session run animal by animal.
//
// The page shows a ChuteWorkState (the session, the animal on the chute,
// its lookup, the weight, the choices and the separation settings) and
// forwards the operator's input to it; it keeps no copy of that state. The
// panels (the scale bar, the separation panel and badges, the medication and
// pregnancy panels) sit in the page's slots and read and change the same
// state (see BreteWorkPanels).

#include "data/brete/chute_work_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>

class QBoxLayout;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QShortcut;
class QToolButton;

namespace bovira {

class ActionButton;
class BreteWorkPanels;
class ChuteDetailsPanel;
class ChuteRecordsBox;
class LinesLabel;
class ScanCatcher;
class ServiceContainer;
class WeightHistoryChart;

class BreteWorkPage : public QWidget
{
    Q_OBJECT
public:
    // The work area lays its columns side by side from this body width on.
    static constexpr int kWideFrom = 1000;

    BreteWorkPage(ServiceContainer &services, QString farmId, QString sessionId, QString name, bool readOnly,
                  QWidget *parent = nullptr);
    ~BreteWorkPage() override;

    brete::ChuteWorkState &state() const { return *m_state; }
    BreteWorkPanels *panels() const { return m_panels; }

    bool isWide() const { return m_wide; }
    // The work area's height in the wide layout for a body of this height.
    static int wideWorkAreaHeight(int bodyHeight);
    // The field that takes the keyboard when the page opens and after each record.
    QLineEdit *identificationField() const;

    // Records the animal on screen ("REC", Enter in the weight box).
    QCoro::Task<> record();
    // "Encerrar sessão": asks, then completes the session on the server.
    QCoro::Task<> complete();
    void showMessage(const QString &text);
    // No record being sent and no key waiting to be applied.
    bool isIdle() const;
    // Waits until the page is idle: a record under way ends and the keys
    // typed meanwhile are applied (which may record the animals they name).
    // Then, when something typed is left unrecorded, asks whether to close
    // without it: false when the operator stays.
    QCoro::Task<bool> finishWork();
    // What tells a tag reader's scans from typing, wherever the keyboard is
    // on the page (tests give it their clock).
    ScanCatcher &scanCatcher() const { return *m_scanCatcher; }

Q_SIGNALS:
    // "← Sessões", or the session was completed.
    void closeRequested();
    // A record ended, sent, queued or failed.
    void recordFinished();
    void completeFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildBody();
    QWidget *buildCenterColumn();
    QWidget *buildVisualTags();
    QWidget *buildBackColumn();
    QWidget *buildChartColumn();
    void forwardEdits();
    void catchScans();
    void identifiedByEnter(QLatin1StringView trigger);
    // "Voltar animal anterior" (Alt+Left) and "+ Novo" (Ctrl+N); either
    // leaves the keyboard in the identification field.
    void previousAnimal();
    void newAnimal();
    // The identification field takes the keyboard, its text selected so that
    // a scan or what is typed replaces it.
    void readyForTag();
    // The weight box takes the keyboard, its text selected.
    void readyForWeight();
    // The identifier boxes, three to a row when each shows a whole
    // electronic tag, else two.
    void placeIds();

    QLineEdit *edit(brete::ChuteField which) const { return m_edits[std::size_t(which)]; }
    void placeWorkArea();
    void render();
    void showFields();
    void renderVisualTags();

    ServiceContainer &m_services;
    brete::ChuteWorkState *m_state = nullptr;
    BreteWorkPanels *m_panels = nullptr;
    // Set while the page writes the state's texts into its fields.
    bool m_showing = false;
    // Whether the page last showed a record being sent.
    bool m_savingShown = false;
    ScanCatcher *m_scanCatcher = nullptr;
    // A field outside the state that a fast run of keys began in, and its
    // text then.
    QPointer<QLineEdit> m_runField;
    QString m_runFieldText;
    // The same, for the stretch of keys the run is in.
    QPointer<QLineEdit> m_stretchField;
    QString m_stretchFieldText;
    QList<QShortcut *> m_commandShortcuts;

    // Layout.
    bool m_wide = false;
    bool m_placed = false;

    // Header.
    QWidget *m_header = nullptr;
    LinesLabel *m_title = nullptr;
    LinesLabel *m_subtitle = nullptr;
    QWidget *m_pillSlot = nullptr;
    QLabel *m_statusPill = nullptr;
    QPushButton *m_sepModeButton = nullptr;
    QPushButton *m_immButton = nullptr;
    QPushButton *m_completeButton = nullptr;
    QWidget *m_separationSlot = nullptr;

    // Body.
    QScrollArea *m_body = nullptr;
    QWidget *m_workArea = nullptr;
    QBoxLayout *m_workLayout = nullptr;
    QWidget *m_backColumn = nullptr;
    QWidget *m_centerColumn = nullptr;
    QWidget *m_chartColumn = nullptr;
    QWidget *m_idsRow = nullptr;
    QGridLayout *m_idsGrid = nullptr;
    std::array<QFrame *, 3> m_idBoxes{};
    int m_idsColumns = 0;

    // The text fields of the work area, at their brete::ChuteField (the
    // details panel has the others).
    std::array<QLineEdit *, brete::kChuteFieldCount> m_edits{};
    QFrame *m_tagLeftBox = nullptr;
    QFrame *m_tagRightBox = nullptr;
    QLabel *m_tagLeftLabel = nullptr;
    QLabel *m_tagRightLabel = nullptr;
    QToolButton *m_plusLeft = nullptr;
    QToolButton *m_plusRight = nullptr;
    QFrame *m_weightBox = nullptr;
    QWidget *m_scaleBarSlot = nullptr;
    QWidget *m_medicationSlot = nullptr;
    QWidget *m_pregnancySlot = nullptr;
    QWidget *m_sepBadgeSlot = nullptr;
    QWidget *m_immBadgeSlot = nullptr;
    ActionButton *m_recButton = nullptr;
    QPushButton *m_prevTile = nullptr;
    QPushButton *m_newButton = nullptr;

    // Chart column.
    WeightHistoryChart *m_chart = nullptr;
    QLabel *m_noHistory = nullptr;

    ChuteDetailsPanel *m_detailsPanel = nullptr;
    ChuteRecordsBox *m_recordsBox = nullptr;

};

} // namespace bovira
