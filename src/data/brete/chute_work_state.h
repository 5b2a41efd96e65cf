#pragma once

// What the chute work page shows and edits, without widgets: the session,
// the animal on the chute, its lookup, the weight, the operator's choices and
// the separation settings. The page renders it and forwards the operator's
// input; the panels read it and write through its calls; tests drive it on
// its own.
//
// The field texts are the page's entries: an edit by the operator
// (editField()) may start a lookup after a pause or mark the weight as typed;
// a fill by the state itself (a lookup's answer, a clear, a scale reading)
// does neither. changed() follows every change of what the page shows.

#include "data/brete/chute_entry.h"
#include "data/brete/scan_burst.h"
#include "data/brete/separation_types.h"
#include "data/db/tables/cattle.h"
#include "data/db/tables/map_tables.h"
#include "util/json.h"
#include "util/timer.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <bitset>
#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSettings;

namespace bovira::db {
class AppDatabase;
}

namespace bovira::brete {

class BreteRepository;
class MedicationCatalogue;
class SeparationSession;

// The entries of the work page that hold text.
enum class ChuteField { Uid, Rfid, Tattoo, TagLeft, TagRight, Branding, Weight, Name, Birth, Notes };
inline constexpr int kChuteFieldCount = int(ChuteField::Notes) + 1;

// The details panel's choices that hold a code (an empty code: none).
enum class ChuteChoice { Category, Breed, Status, Paddock, Sire, Dam };

// How a record ended.
enum class RecordOutcome {
    Refused,  // read-only, or a record being sent
    NoWeight, // no usable weight typed (none, zero or less, or above the most an animal weighs)
    TakenAsTag, // the weight box held a tag: it was taken as a scan
    BadTag,   // the electronic tag is longer than any tag (two reads joined), or a weight typed where
              // the tag goes and no animal read since
    Saved,    // sent to the server or queued
    Failed,
};

// What the state reads: the services over the current database, read when
// used, and the operator's visual-tag ear.
struct ChuteWorkServices
{
    std::function<std::shared_ptr<BreteRepository>()> repository;
    std::function<std::shared_ptr<MedicationCatalogue>()> catalogue;
    std::function<std::shared_ptr<db::AppDatabase>()> database;
    std::function<QString()> visualTagEar;
    std::function<QSettings &()> settings;
};

class ChuteWorkState : public QObject
{
    Q_OBJECT
public:
    // The wait after the last change of an identifier before it is looked up.
    static constexpr std::chrono::milliseconds kLookupDebounce{500};
    // The most an animal on the chute can weigh: a heavier weight is a typing
    // slip (digits added to the weight shown) and is never recorded.
    static constexpr double kMaxWeightKg = 2000.0;

    ChuteWorkState(ChuteWorkServices services, QString farmId, QString sessionId, QString name, bool readOnly,
                   QObject *parent = nullptr);
    ~ChuteWorkState() override;

    // Reads the medications, the session's records, the farm's name, its
    // paddocks and animals, remembers the session as the last one opened, and
    // reads the separation settings; each on its own.
    void start();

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
    // The farm's active animals, offered as sire and dam; read over several
    // turns of the event loop on a large farm (metaChanged() when in).
    const QList<cattle::form::ParentCandidate> &farmCattle() const { return m_farmCattle; }
    const QString &farmName() const { return m_farmName; }
    // The header's subtitle: the farm and the count of records.
    QString subtitle() const;

    // --- the entries -----------------------------------------------------------------
    const QString &field(ChuteField which) const { return m_fields[std::size_t(which)]; }
    // The operator changed an entry: an identifier is looked up after the
    // pause, a typed weight stops the scale from overwriting it. A changed
    // identifier starts another animal: what the animal on screen brought
    // (its other identifiers, its weight, its details) goes first, so that
    // only what the operator entered is looked up.
    void editField(ChuteField which, const QString &text);
    // Writes an entry as the state's own fill.
    void setFieldText(ChuteField which, const QString &text);
    // Whether an entry holds what the animal on screen brought (a lookup's
    // fill, a record loaded) rather than what the operator entered.
    bool isFromAnimal(ChuteField which) const { return m_fromAnimal.test(std::size_t(which)); }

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
    // The code a choice shows (empty for none).
    QString choice(ChuteChoice which) const;
    void choose(ChuteChoice which, const QString &code);
    // The ids of the medications ticked, in the order of ticking.
    const QStringList &selectedVaccines() const { return m_selectedVaccines; }
    void setSelectedVaccines(QStringList ids);
    bool secondEarOpen() const { return m_secondEarOpen; }
    // The plus button: the other ear's box opens (editable sessions only).
    bool openSecondEar();
    // The visual-tag boxes on show for the operator's ear.
    EarSlots earSlots() const;
    QString visualTagEar() const;
    int recordIndex() const { return m_recordIndex; }
    const QList<double> &chartKg() const { return m_chartKg; }
    const QStringList &chartLabels() const { return m_chartLabels; }

    // --- the weight ------------------------------------------------------------------
    std::optional<double> weightKg() const;
    // The weight when "REC" would take it (above 0, at most kMaxWeightKg).
    std::optional<double> recordableWeightKg() const;
    bool weightTyped() const { return m_weightTyped; }
    // What the operator typed (or a reader read) that no record has taken
    // yet: the weight typed and each identifier not filled from the animal,
    // each as "what value"; empty when nothing.
    QStringList unrecordedInput() const;
    bool weightFromScale() const { return m_weightFromScale; }
    // Writes `text` into the weight as the state's own fill (the operator has
    // then typed nothing); `fromScale` marks a scale reading.
    void fillWeight(const QString &text, bool fromScale);

    // --- separation --------------------------------------------------------------------
    SeparationSession &separation() const { return *m_separation; }
    // The rules sheet is open: the header's separation buttons wait.
    bool rulesOpen() const { return m_rulesOpen; }
    void setRulesOpen(bool open);
    // Whether the header's separation buttons take a tap.
    bool separationButtonsEnabled() const;

    // --- lookups ------------------------------------------------------------------------
    // Starts (or restarts) the pause before a lookup by this trigger.
    void scheduleLookup(const QString &trigger);
    bool isLookupPending() const { return m_lookupTimer.isActive(); }
    // Whether a lookup is waiting for its answers.
    bool isLookingUp() const { return m_lookupsRunning > 0; }
    void cancelPendingLookup() { m_lookupTimer.stop(); }
    // The pause before a lookup (tests shorten it).
    void setLookupDebounce(std::chrono::milliseconds pause);
    // The longest a record waits for the server's answer to a lookup: then
    // the server counts as not knowing the animal, and what the local copy
    // found decides.
    static constexpr std::chrono::milliseconds kRecordLookupWait{4000};
    // Tests shorten it.
    void setRecordLookupWait(std::chrono::milliseconds wait);
    // Whether any identifier holds more than blanks.
    bool hasIdentifier() const;
    // Enter in the electronic tag box after a number typed by hand that no
    // tag of this farm can be (fewer digits than its tags, no animal's tag
    // here) and a weight can: it is the weight, typed where the tag goes,
    // and it goes to the weight box, never to a new animal's tag. True when
    // it was moved (and said so).
    bool moveTypedWeightOutOfTag();
    // Looks the animal up now, locally then on the server, and fills the
    // state with the answer unless a newer lookup, fill or clear came first.
    QCoro::Task<> lookup(QString trigger = QStringLiteral("all"));

    // --- scans ---------------------------------------------------------------------------
    // A tag reader types what it reads into whatever has the keyboard. The
    // page notes the state before the first character of each fast run of
    // keys, and of each stretch of them (beginKeyRun()); when a run ends as a
    // scan, takeScan() undoes what the keys of the tag typed and identifies
    // the animal by the tag read, as a new electronic tag that replaces the
    // field's whole text. A read shorter than this farm's tags takes the
    // digits typed just before it that complete it; one that stays short
    // (and is no animal's tag) is refused with a message: it never becomes a
    // new animal. A scan that comes while a record is being sent is taken
    // once the record ends.
    void beginKeyRun(bool stretch);
    // `replayed`: the scan's keys never reached a field (they were held while
    // the page was busy), so nothing is undone.
    void takeScan(const ScanRead &read, bool replayed = false);
    // A scan waiting for the record under way.
    const std::optional<QString> &pendingScan() const { return m_pendingScan; }
    // How long this farm's electronic tags are: the length most of them
    // have (the standard 15 digits when it has none). Read when first asked.
    qsizetype farmTagLength();
    static constexpr qsizetype kStandardTagLength = 15;

    // --- actions -----------------------------------------------------------------------
    // Records the animal on screen; after a record sent or queued the
    // session's records are read again and the animal is cleared. An
    // identifier still being looked up is looked up first, and the record
    // is made for the animal found (busy meanwhile, as while it is sent).
    QCoro::Task<RecordOutcome> record();
    // Resets the animal on screen; the status becomes `keepStatus`, or
    // "Novo animal".
    void clearAnimal(const std::optional<QString> &keepStatus = std::nullopt);
    // The previous-animal tile: the next older record of the session.
    void prevAnimal();
    void loadFromSessionRecord(int index);
    // Completes the session on the server; false (and a message) on failure.
    QCoro::Task<bool> completeSession();
    QCoro::Task<> loadSessionAnimals();

Q_SIGNALS:
    // What the page shows changed.
    void changed();
    // The session's records were replaced (before changed()).
    void recordsChanged();
    // The farm's paddocks and animals were read (before changed()).
    void metaChanged();
    // The operator typed in the weight.
    void weightEdited();
    // A message for the operator.
    void message(const QString &text);
    // A lookup ended, applied or dropped.
    void lookupFinished();
    // A scan was taken: its tag is in the electronic tag and being looked up.
    void scanTaken();
    void sessionRecordsLoaded();

private:
    QCoro::Task<> loadVaccines();
    void loadFarmName();
    void loadMeta();
    void rememberSession();
    QCoro::Task<> runLookup(QString trigger, bool keepRecordIndex);
    // Fills the state with a lookup's answer: `online` none when the server
    // gave none (it failed, or was not waited for).
    void applyLookup(const QString &trigger, bool keepRecordIndex, const std::optional<db::CattleRow> &local,
                     const std::optional<Json> &online);
    // A record waited for the server's answer to the lookups as long as it
    // may: the newest lookup is applied with what the local copy found, and
    // the answers still to come are dropped.
    void stopWaitingForServer();
    void fillFromLocal(const db::CattleRow &row, const Json &history);
    void fillFromCattleMap(const Json &cattle, const Json &history);
    // An entry written from the animal on screen.
    void fillFromAnimal(ChuteField which, const QString &value);
    // Whether an animal (found, or loaded from a record) is on screen.
    bool animalOnScreen() const;
    // The operator started on another animal in `edited`: the entries the
    // animal on screen brought are emptied and its details return to those
    // of a new animal; what the operator entered stays.
    void releaseAnimal(ChuteField edited);
    // The details of a new animal.
    void resetDetails();
    void applyVisualTags(const QString &left, const QString &right);
    void applyWeightSeries(const WeightSeries &series);
    void stabilizeAfterFill(const QString &uid);
    ChuteRecordInput recordInput(double weightKg) const;
    // The animal on screen and the entries, as a fast run of keys found them.
    struct BeforeKeyRun;
    // Notes the animal on screen and the entries, or (`back`) puts back what
    // was noted.
    void carryKeyRun(BeforeKeyRun &noted, bool back);
    void identifyByTag(const QString &tag);
    // Awaited until no lookup is running. A waiter is resumed on a later
    // turn of the event loop, and never once the state is gone.
    struct LookupsSettled
    {
        ChuteWorkState *state;
        bool await_ready() const noexcept { return !state->isLookingUp(); }
        void await_suspend(std::coroutine_handle<> waiter) { state->m_lookupWaiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    void resumeLookupWaiters();
    QString &fieldRef(ChuteField which) { return m_fields[std::size_t(which)]; }

    ChuteWorkServices m_services;
    const QString m_farmId;
    const QString m_sessionId;
    const QString m_name;
    const bool m_readOnly;

    // The entries, in the order of ChuteField.
    std::array<QString, kChuteFieldCount> m_fields;
    // The entries that hold what the animal on screen brought.
    std::bitset<kChuteFieldCount> m_fromAnimal;

    // The animal on screen.
    std::optional<db::CattleRow> m_localCattle;
    std::optional<Json> m_onlineLookup;
    std::optional<QString> m_lookupStatus;
    std::optional<QString> m_foundUid;
    QString m_sex = QStringLiteral("M");
    // The operator chose the sex on this page, for this animal.
    bool m_sexChosen = false;
    // The weight was typed where the tag goes, and no identifier came since.
    bool m_weightOutOfTag = false;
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
    // The records made on this page, oldest first, as they were sent.
    QList<Json> m_madeRecords;
    QList<Json> m_vaccines;
    QList<Json> m_sessionRecords;
    QList<db::PaddockRow> m_paddocks;
    QList<cattle::form::ParentCandidate> m_farmCattle;
    QString m_farmName;

    bool m_saving = false;
    bool m_weightTyped = false;
    bool m_weightFromScale = false;
    Timer m_lookupTimer;
    QString m_pendingTrigger;
    int m_lookupSeq = 0;
    int m_lookupsRunning = 0;
    // The lookups waiting for the server, by number: what the local copy
    // found for each, to be applied if the server is not waited for.
    struct RunningLookup
    {
        QString trigger;
        bool keepRecordIndex = false;
        std::optional<db::CattleRow> local;
    };
    std::map<int, RunningLookup> m_runningLookups;
    // A record's wait for the lookups' answers, bounded.
    Timer m_lookupWaitTimer;

    SeparationSession *m_separation = nullptr;
    bool m_rulesOpen = false;

    // What a fast run of keys, and the stretch it is in, found; dropped
    // when the page is cleared.
    std::unique_ptr<BeforeKeyRun> m_beforeKeyRun;
    std::unique_ptr<BeforeKeyRun> m_beforeStretch;
    std::optional<qsizetype> m_farmTagLength;
    std::vector<std::coroutine_handle<>> m_lookupWaiters;
    std::optional<QString> m_pendingScan;
};

} // namespace bovira::brete
