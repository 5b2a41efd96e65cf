#pragma once

// The chute work page: one chute session run animal by animal.
//
// Panels that plug into the page (the scale bar, the separation panel and
// badges, the medication and pregnancy panels) are widgets of their own that
// the page's owner, or the panel itself, places into the page's empty slots:
//
//     page->scaleBarSlot()->layout()->addWidget(new ScaleBar(page));
//
// Slots: scaleBarSlot() under the branding and weight boxes; separationSlot()
// under the header's buttons (shown only while sepMode()); medicationSlot()
// (two thirds) and pregnancySlot() (one third) side by side above "REC";
// sepBadgeSlot() and immBadgeSlot() over the weight box's top-right and
// top-left corners. Each slot is a plain widget with a vertical layout and no
// margins; an empty slot takes no room.
//
// A panel reads the page, never a copy of it:
// - the animal on screen: localCattle(), onlineLookup(), currentCattleId(),
//   sex(), pregnancyStatus(), category(), breed(), status(), birthText(),
//   selectedVaccines(); the session: farmId(), sessionId(), isReadOnly(),
//   vaccines(), sessionRecords(), sepState(), sepMode(), activeSepN();
// - whether it may edit: isEditable() (not read-only and no record being
//   sent);
// - the weight: weightText() as typed, weightKg() as a number, weightTyped()
//   (the operator changed it since the last fill or clear) and
//   weightFromScale().
// The page emits changed() after every change of what it shows (a lookup's
// fill, a clear, a choice, the start and end of a record): panels redraw
// from the accessors then. weightEdited() tells that the operator typed in
// the weight box.
//
// A panel writes through the page: fillWeight() puts a weight into the weight
// box (from the scale: the box then counts as not typed and as filled by the
// scale); setSex(), setPregnancyStatus(), setSelectedVaccines(), setVaccines();
// sepState() is changed in place and separationEdited() called, or
// setSepState(), setSepMode(), setActiveSepN(). Each of them redraws the page
// and emits changed().
//
// The scale bar starts its own link to the scale when it is placed (never on
// a read-only page) and writes stable readings with fillWeight(..., true).
//
// The header's "Separar" and "Sep. imediata" buttons and a tap on a record
// row in separation mode only announce themselves (separationModeRequested(),
// immediateRulesRequested(), recordRowTapped()); the separation panel acts on
// them.

#include "data/brete/chute_entry.h"
#include "data/brete/separation_types.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"
#include "util/json.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QBoxLayout;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTableView;
class QToolButton;

namespace bovira {

class ActionButton;
class ChuteRecordsModel;
class ServiceContainer;
class SnackBar;
class WeightHistoryChart;

class BreteWorkPage : public QWidget
{
    Q_OBJECT
public:
    // The work area lays its columns side by side from this body width on.
    static constexpr int kWideFrom = 1000;
    // The wait after the last change of an identifier before it is looked up.
    static constexpr std::chrono::milliseconds kLookupDebounce{500};

    BreteWorkPage(ServiceContainer &services, QString farmId, QString sessionId, QString name, bool readOnly,
                  QWidget *parent = nullptr);
    ~BreteWorkPage() override;

    ServiceContainer &services() const { return m_services; }

    // --- the session -------------------------------------------------------------
    const QString &farmId() const { return m_farmId; }
    const QString &sessionId() const { return m_sessionId; }
    const QString &name() const { return m_name; }
    bool isReadOnly() const { return m_readOnly; }
    bool isSaving() const { return m_saving; }
    bool isEditable() const { return !m_readOnly && !m_saving; }
    const QList<Json> &vaccines() const { return m_vaccines; }
    void setVaccines(QList<Json> vaccines);
    const QList<Json> &sessionRecords() const { return m_sessionRecords; }
    const QList<db::PaddockRow> &paddocks() const { return m_paddocks; }
    const QList<db::CattleRow> &farmCattle() const { return m_farmCattle; }
    const QString &farmName() const { return m_farmName; }

    // --- the animal on screen ------------------------------------------------------
    const std::optional<db::CattleRow> &localCattle() const { return m_localCattle; }
    const std::optional<Json> &onlineLookup() const { return m_onlineLookup; }
    // The id of the local animal, else the server's "id", else its "cattle"'s "id".
    std::optional<QString> currentCattleId() const;
    const std::optional<QString> &lookupStatus() const { return m_lookupStatus; }
    const std::optional<QString> &foundUid() const { return m_foundUid; }
    const QString &sex() const { return m_sex; }
    // "M" also clears the pregnancy status.
    void setSex(const QString &code);
    const QString &pregnancyStatus() const { return m_pregnancyStatus; }
    void setPregnancyStatus(const QString &code);
    const QString &category() const { return m_category; }
    const QString &breed() const { return m_breed; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &paddockId() const { return m_paddockId; }
    const std::optional<QString> &sireId() const { return m_sireId; }
    const std::optional<QString> &damId() const { return m_damId; }
    QString birthText() const;
    // The ids of the medications ticked, in the order of ticking.
    const QStringList &selectedVaccines() const { return m_selectedVaccines; }
    void setSelectedVaccines(QStringList ids);
    bool secondEarOpen() const { return m_secondEarOpen; }
    int recordIndex() const { return m_recordIndex; }
    const QList<double> &chartKg() const { return m_chartKg; }
    const QStringList &chartLabels() const { return m_chartLabels; }

    // --- the weight ------------------------------------------------------------------
    QLineEdit *weightField() const { return m_weightEdit; }
    QString weightText() const;
    std::optional<double> weightKg() const;
    bool weightTyped() const { return m_weightTyped; }
    bool weightFromScale() const { return m_weightFromScale; }
    // Writes `text` into the weight box as the page's own fill (the operator
    // has then typed nothing); `fromScale` marks a scale reading.
    void fillWeight(const QString &text, bool fromScale);

    // --- separation --------------------------------------------------------------------
    brete::SessionSepState &sepState() { return m_sepState; }
    void setSepState(brete::SessionSepState state);
    // Call after changing sepState() in place.
    void separationEdited();
    bool sepMode() const { return m_sepMode; }
    void setSepMode(bool on);
    int activeSepN() const { return m_activeSepN; }
    void setActiveSepN(int n);

    // --- slots for the panels -----------------------------------------------------------
    QWidget *scaleBarSlot() const { return m_scaleBarSlot; }
    QWidget *separationSlot() const { return m_separationSlot; }
    QWidget *medicationSlot() const { return m_medicationSlot; }
    QWidget *pregnancySlot() const { return m_pregnancySlot; }
    QWidget *sepBadgeSlot() const { return m_sepBadgeSlot; }
    QWidget *immBadgeSlot() const { return m_immBadgeSlot; }

    // --- layout ---------------------------------------------------------------------
    bool isWide() const { return m_wide; }
    // The work area's height in the wide layout for a body of this height.
    static int wideWorkAreaHeight(int bodyHeight);
    // The field that takes the keyboard when the page opens and after each record.
    QLineEdit *identificationField() const { return m_rfidEdit; }

    // --- actions -----------------------------------------------------------------------
    // Starts (or restarts) the pause before a lookup by this trigger.
    void scheduleLookup(const QString &trigger);
    bool isLookupPending() const { return m_lookupTimer.isActive(); }
    // Looks the animal up now, locally then on the server, and fills the
    // page with the answer unless a newer lookup, fill or clear came first.
    QCoro::Task<> lookup(QString trigger = QStringLiteral("all"));
    // Records the animal on screen ("REC", Enter in the weight box).
    QCoro::Task<> record();
    // Resets the animal on screen; the status becomes `keepStatus`, or
    // "Novo animal".
    void clearAnimal(const std::optional<QString> &keepStatus = std::nullopt);
    // The previous-animal tile: the next older record of the session.
    void prevAnimal();
    void loadFromSessionRecord(int index);
    // "Encerrar sessão": asks, then completes the session on the server.
    QCoro::Task<> complete();
    QCoro::Task<> loadSessionAnimals();
    // Writes a text into one of the page's fields as the page's own fill.
    void setFieldText(QLineEdit *field, const QString &text);
    void showMessage(const QString &text);
    SnackBar *snackBar();

    // The pause before a lookup (tests shorten it).
    void setLookupDebounce(std::chrono::milliseconds pause);

Q_SIGNALS:
    // What the page shows changed: panels read it again.
    void changed();
    // The operator typed in the weight box.
    void weightEdited();
    void separationModeRequested();
    void immediateRulesRequested();
    // A record row was tapped in separation mode (writable sessions only).
    void recordRowTapped(const QString &animalId);
    // "← Sessões", or the session was completed.
    void closeRequested();
    // A lookup ended, applied or dropped.
    void lookupFinished();
    void sessionRecordsLoaded();
    // A record ended, sent, queued or failed.
    void recordFinished();
    void completeFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Sets the filling flag for its lifetime.
    class FillingScope;

    QWidget *buildHeader();
    QWidget *buildBody();
    QWidget *buildCenterColumn();
    QWidget *buildVisualTags();
    QWidget *buildBackColumn();
    QWidget *buildChartColumn();
    QWidget *buildDetailsPanel();
    QWidget *buildRecordsBox();
    void buildDetailsGrid(int columns);
    void fillMetaChoices();

    QCoro::Task<> loadVaccines();
    QCoro::Task<> loadFarmName();
    QCoro::Task<> loadMeta();
    QCoro::Task<> rememberSession();
    QCoro::Task<> runLookup(QString trigger, bool keepRecordIndex);

    void onIdentifierChanged(const QString &trigger);
    void onWeightChanged();
    void identifiedByEnter();
    void fillFromLocal(const db::CattleRow &row, const Json &history);
    void fillFromCattleMap(const Json &cattle, const Json &history);
    void applyVisualTags(const QString &left, const QString &right);
    void applyWeightSeries(const brete::WeightSeries &series);
    void stabilizeAfterFill(const QString &uid);
    brete::ChuteRecordInput recordInput(double weightKg) const;

    void placeWorkArea();
    void render();
    void renderVisualTags();
    void renderDetails();
    void renderRecords();
    void fitRecordsTable();
    void renderHeaderText();

    ServiceContainer &m_services;
    const QString m_farmId;
    const QString m_sessionId;
    const QString m_name;
    const bool m_readOnly;

    // The animal on screen.
    std::optional<db::CattleRow> m_localCattle;
    std::optional<Json> m_onlineLookup;
    std::optional<QString> m_lookupStatus;
    std::optional<QString> m_foundUid;
    QString m_sex = QStringLiteral("M");
    QString m_pregnancyStatus;
    QString m_category = QStringLiteral("bezerro");
    QString m_breed = QStringLiteral("nelore");
    QString m_status = QStringLiteral("active");
    std::optional<QString> m_paddockId;
    std::optional<QString> m_sireId;
    std::optional<QString> m_damId;
    QStringList m_selectedVaccines;
    bool m_secondEarOpen = false;
    int m_recordIndex = -1;
    QList<double> m_chartKg;
    QStringList m_chartLabels;

    // The session and the farm.
    QList<Json> m_vaccines;
    QList<Json> m_sessionRecords;
    QList<db::PaddockRow> m_paddocks;
    QList<db::CattleRow> m_farmCattle;
    QString m_farmName;

    // Page control.
    bool m_saving = false;
    bool m_filling = false;
    bool m_weightTyped = false;
    bool m_weightFromScale = false;
    QTimer m_lookupTimer;
    QString m_pendingTrigger;
    int m_lookupSeq = 0;

    // Separation.
    brete::SessionSepState m_sepState;
    bool m_sepMode = false;
    int m_activeSepN = 1;

    // Layout.
    bool m_wide = false;
    bool m_placed = false;
    int m_detailColumns = 0;

    // Header.
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_backButton = nullptr;
    QLabel *m_statusPill = nullptr;
    QPushButton *m_sepModeButton = nullptr;
    QPushButton *m_immButton = nullptr;
    QPushButton *m_completeButton = nullptr;
    QWidget *m_separationSlot = nullptr;

    // Body.
    QScrollArea *m_body = nullptr;
    QWidget *m_bodyContent = nullptr;
    QWidget *m_workArea = nullptr;
    QBoxLayout *m_workLayout = nullptr;
    QWidget *m_backColumn = nullptr;
    QScrollArea *m_centerScroll = nullptr;
    QWidget *m_centerColumn = nullptr;
    QWidget *m_chartColumn = nullptr;

    // Centre column.
    QLineEdit *m_uidEdit = nullptr;
    QLineEdit *m_rfidEdit = nullptr;
    QLineEdit *m_tattooEdit = nullptr;
    QLineEdit *m_tagLeftEdit = nullptr;
    QLineEdit *m_tagRightEdit = nullptr;
    QFrame *m_tagLeftBox = nullptr;
    QFrame *m_tagRightBox = nullptr;
    QLabel *m_tagLeftLabel = nullptr;
    QLabel *m_tagRightLabel = nullptr;
    QToolButton *m_plusLeft = nullptr;
    QToolButton *m_plusRight = nullptr;
    QLineEdit *m_brandingEdit = nullptr;
    QFrame *m_weightBox = nullptr;
    QLineEdit *m_weightEdit = nullptr;
    QWidget *m_scaleBarSlot = nullptr;
    QWidget *m_medicationSlot = nullptr;
    QWidget *m_pregnancySlot = nullptr;
    QWidget *m_sepBadgeSlot = nullptr;
    QWidget *m_immBadgeSlot = nullptr;
    ActionButton *m_recButton = nullptr;

    // Back column.
    QPushButton *m_prevTile = nullptr;
    QPushButton *m_newButton = nullptr;

    // Chart column.
    WeightHistoryChart *m_chart = nullptr;
    QLabel *m_noHistory = nullptr;

    // Details panel.
    QToolButton *m_detailsToggle = nullptr;
    QWidget *m_detailsContent = nullptr;
    QGridLayout *m_detailsGrid = nullptr;
    QList<QWidget *> m_detailCells;
    QLineEdit *m_nameEdit = nullptr;
    QLineEdit *m_birthEdit = nullptr;
    QPlainTextEdit *m_notesEdit = nullptr;
    QComboBox *m_sexChoice = nullptr;
    QComboBox *m_categoryChoice = nullptr;
    QComboBox *m_breedChoice = nullptr;
    QComboBox *m_statusChoice = nullptr;
    QComboBox *m_paddockChoice = nullptr;
    QComboBox *m_sireChoice = nullptr;
    QComboBox *m_damChoice = nullptr;

    // Records.
    QLabel *m_recordsTitle = nullptr;
    QLabel *m_noRecords = nullptr;
    QTableView *m_recordsTable = nullptr;
    ChuteRecordsModel *m_recordsModel = nullptr;

    SnackBar *m_ownSnackBar = nullptr;
};

} // namespace bovira
