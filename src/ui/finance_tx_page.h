#pragma once

#include "data/db/live_query.h"
#include "data/db/row_sequence.h"
#include "data/db/tables/chute_tables.h"
#include "data/db/tables/farms.h"
#include "data/finance/pricing.h"
#include "ui/finance_tx_lines.h"
#include "util/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bovira {

class ActionButton;
class DateField;
class SegmentedChoice;
class ServiceContainer;
class SnackBar;
class Spinner;

// The form on which a purchase or a sale of animals of one finance farm is
// recorded: the header data, the pricing unit and unit price, the total (the
// sum of the lines, or a total typed and spread over the animals) and the
// animal lines, loaded from the farm's herd or from a chute session and
// priced as they are edited. Saving writes the local database and queues the
// change. Portuguese only.
//
// The page hands its end to whoever opened it: closed(true) after a save,
// closed(false) when it is left by its back button or Esc, which ask before
// they throw away what was entered. The opener removes it.
class FinanceTxPage : public QWidget
{
    Q_OBJECT
public:
    enum class State { Loading, Failed, NoFarm, Shown };

    FinanceTxPage(ServiceContainer &services, bool isSale, std::optional<QString> farmId, QWidget *parent = nullptr);
    ~FinanceTxPage() override;

    bool isSale() const { return m_isSale; }
    State state() const { return m_state; }
    bool isSaving() const { return m_saving; }
    const QList<db::FarmRow> &farms() const { return m_farms; }
    std::optional<QString> farm() const { return m_farm; }
    const QList<db::ChuteSessionRow> &sessions() const { return m_sessions; }
    QString pricingUnit() const { return m_unit; }
    bool isAutoTotal() const { return m_autoTotal; }
    QDateTime occurrence() const { return m_occurrence; }
    QList<finance::TxLineInput> lines() const;
    FinanceTxLinesModel &lineModel() const { return *m_lineModel; }
    FinanceTxLinesView *lineView() const { return m_lineView; }

    // Lists the finance farms and the chosen farm's chute sessions.
    QCoro::Task<> boot();
    // "Carregar lista de animais": the farm's herd as lines, read and made
    // over the next turns of the event loop; linesLoaded() once they are on
    // the page. Nothing is saved meanwhile.
    void loadManual();
    // The lines of the farm's herd are being read or made.
    bool isLoadingHerd() const { return m_loadingHerd; }
    // "Carregar lista da sessão": the chosen session's animals as lines.
    QCoro::Task<> loadSession();
    // The save button.
    QCoro::Task<> save();
    // Runs the preview: with the automatic total, the ticked lines' sum in
    // the total field.
    void recalcPreview();
    // "Marcar todos" (true) and "Desmarcar todos" (false) beside the lines.
    void tickAllLines(bool ticked);
    // Whether something was entered that leaving would lose: a text typed,
    // a choice or the date changed, or a list of animals loaded. None while
    // a save runs, which goes on without the page.
    bool hasEntries() const;
    // The back button and Esc: closes the page unsaved, asking first when
    // it has entries.
    void leave();

    SnackBar *snackBar();

Q_SIGNALS:
    // The page is done: `saved` when the transaction was written.
    void closed(bool saved);
    // A start-up ended: shown, without finance farm, or failed.
    void booted();
    // A list of animals was loaded (or found empty).
    void linesLoaded();
    // A save ended, written or not.
    void saveFinished();

private:
    QWidget *buildForm();
    void addPartyFields(QVBoxLayout *sections);
    void addSourceFields(QVBoxLayout *sections);
    void addPricingFields(QVBoxLayout *sections);
    void addTotalFields(QVBoxLayout *sections);
    void addNoteFields(QVBoxLayout *sections);
    void addLineFields(QVBoxLayout *sections);
    QLineEdit *numberField(const char *objectName);
    void chooseFarm(int index);
    void chooseSession(int index);
    void fillFarms();
    void fillSessions();
    // The unit price and yield as the fields read, for the lines' pricing.
    void applyPricing();
    // Puts newly loaded lines on the page and scrolls the page so that the
    // list's heading and first lines are in view.
    void showLoadedLines(const QList<finance::TxLineInput> &lines);
    void showLoadedLines(FinanceTxLinesModel::Prepared lines);
    // Makes the lines of the herd's animals from `from` on for a few
    // milliseconds, then goes on at the next turn, until all are made.
    void makeLines(int run, const db::RowSequence<db::CattleRow> &herd, qsizetype from,
                   const std::shared_ptr<FinanceTxLinesModel::Prepared> &lines);
    // Ends a load of the herd's lines under way.
    void stopHerdLoad();
    void revealLines();
    void render();
    void renderLineActions();

    ServiceContainer &m_services;
    const bool m_isSale;
    const std::optional<QString> m_requestedFarm;

    State m_state = State::Loading;
    QString m_failure;
    QList<db::FarmRow> m_farms;
    std::optional<QString> m_farm;
    QDateTime m_occurrence;
    // The date the page opened with.
    QDate m_startDate;
    QString m_unit;
    bool m_autoTotal = true;
    QString m_allocationMode;
    QString m_saleStatus;
    QString m_source;
    QList<db::ChuteSessionRow> m_sessions;
    std::optional<QString> m_session;
    bool m_saving = false;
    // Each load of lines counts one up; an older load's lines are dropped.
    int m_linesRun = 0;
    bool m_loadingHerd = false;
    QPointer<db::LiveQuery<db::RowSequence<db::CattleRow>>> m_herdLive;

    Spinner *m_spinner = nullptr;
    QWidget *m_failureView = nullptr;
    QLabel *m_failureText = nullptr;
    QLabel *m_noFarm = nullptr;
    QScrollArea *m_scroll = nullptr;

    QComboBox *m_farmBox = nullptr;
    DateField *m_date = nullptr;
    QLineEdit *m_counterparty = nullptr;
    SegmentedChoice *m_sourceChoice = nullptr;
    QWidget *m_sessionField = nullptr;
    QComboBox *m_sessionBox = nullptr;
    ActionButton *m_loadSessionButton = nullptr;
    ActionButton *m_loadManualButton = nullptr;
    QComboBox *m_unitBox = nullptr;
    QWidget *m_yieldField = nullptr;
    QLineEdit *m_yield = nullptr;
    QLineEdit *m_unitPrice = nullptr;
    SegmentedChoice *m_totalChoice = nullptr;
    QLineEdit *m_total = nullptr;
    QWidget *m_allocationField = nullptr;
    SegmentedChoice *m_allocationChoice = nullptr;
    QWidget *m_saleStatusField = nullptr;
    SegmentedChoice *m_saleStatusChoice = nullptr;
    QLineEdit *m_document = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QWidget *m_linesHeading = nullptr;
    ActionButton *m_tickAllButton = nullptr;
    ActionButton *m_untickAllButton = nullptr;
    QLabel *m_linesHint = nullptr;
    FinanceTxLinesModel *m_lineModel = nullptr;
    FinanceTxLinesView *m_lineView = nullptr;
    ActionButton *m_saveButton = nullptr;
};

} // namespace bovira
