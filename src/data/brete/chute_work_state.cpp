/*
 * Runs the chute's work page: identifies the animal from typed or scanned identifiers, fills in
 * what the local copy and the server know of it, and records its weight. Edits go through
 * editField(), which drops the old animal and starts a short pause; lookup() then searches and
 * applyLookup() fills the page. m_lookupSeq ties these together: edits, fills and clears raise it,
 * so a late answer carrying an older number is dropped. m_fromAnimal marks text brought by an
 * animal, as opposed to text the operator entered. record() waits for running lookups, sends the
 * weight, reloads the session's records and clears the page for the next animal.
 */
#include "data/brete/chute_work_state.h"

#include "data/brete/brete_repository.h"
#include "data/brete/chute_records.h"
#include "data/brete/medication_catalogue.h"
#include "data/brete/scan_burst.h"
#include "data/brete/separation_session.h"
#include "data/brete/separation_values.h"
#include "data/brete/session_summaries.h"
#include "data/db/app_database.h"
#include "data/db/live_query.h"
#include "data/db/queue_contract.h"
#include "data/settings/app_preferences.h"
#include "util/errors.h"
#include "util/number_format.h"
#include "util/rounding.h"
#include "util/text.h"

#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace bovira::brete {

namespace {

// Also the test runLookup() uses to tell that an animal is on show, so foundStatus() has to keep
// starting with this same text.
const QString kFound = QStringLiteral("Encontrado");
const QString kNewAnimal = QStringLiteral("Novo animal");
// The server did not answer in time and the local copy does not know the
// animal: nobody knows yet what it is.
const QString kNotIdentified = QStringLiteral("Animal ainda não identificado");
const QString kSearching = QStringLiteral("Buscando…");
// The defaults resetDetails() returns to. A lookup that brings no value for a detail mostly leaves
// it as it stands, so these can end up in the record.
const QString kDefaultSex = QStringLiteral("M");
const QString kDefaultCategory = QStringLiteral("bezerro");
const QString kDefaultBreed = QStringLiteral("nelore");
const QString kDefaultStatus = QStringLiteral("active");

// A missing member and a null one both read as an empty text, which the callers take as "nothing
// to fill in".
QString chuteTextOf(const Json &object, const char *key)
{
    const Json &value = jsonMember(object, key);
    return value.is_null() ? QString() : jsonValueText(value);
}

// The paddock, sire and dam keep "not chosen" as no value, while the page's lists speak of it as
// an empty code; choice() turns it back.
std::optional<QString> chuteNoneIfEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString foundStatus(const QString &uid)
{
    return QStringLiteral("Encontrado: ") + uid;
}

// The fields that name an animal. Changing one of them in editField() drops the animal on screen;
// branding, name and notes merely describe it and can be edited freely.
bool isIdentifier(ChuteField which)
{
    return which == ChuteField::Uid || which == ChuteField::Rfid || which == ChuteField::Tattoo
           || which == ChuteField::TagLeft || which == ChuteField::TagRight;
}

// A weight as the weight box shows it, whoever wrote it: the shortest form
// with the decimal comma ("441", "350,5").
QString weightBoxText(double kg)
{
    return shortestDecimalComma(round2(kg));
}

} // namespace

// The page's state as noted before a run of keys, so that takeScan() can undo what a tag reader
// typed into whichever field had the focus. A member added here takes effect once carryKeyRun()
// carries it too.
struct ChuteWorkState::BeforeKeyRun
{
    std::array<QString, kChuteFieldCount> fields;
    std::bitset<kChuteFieldCount> fromAnimal;
    bool weightTyped = false;
    bool weightFromScale = false;
    std::optional<db::CattleRow> localCattle;
    std::optional<Json> onlineLookup;
    std::optional<QString> lookupStatus;
    std::optional<QString> foundUid;
    QString sex;
    QString pregnancyStatus;
    QString category;
    QString breed;
    QString status;
    std::optional<QString> paddockId;
    std::optional<QString> sireId;
    std::optional<QString> damId;
    QStringList selectedVaccines;
    bool secondEarOpen = false;
    int recordIndex = -1;
    QList<double> chartKg;
    QStringList chartLabels;
};

// Wires the timers and the separation session but reads nothing; the loading waits for start().
ChuteWorkState::ChuteWorkState(ChuteWorkServices services, QString farmId, QString sessionId, QString name,
                               bool readOnly, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_farmId(std::move(farmId))
    , m_sessionId(std::move(sessionId))
    , m_name(std::move(name))
    , m_readOnly(readOnly)
{
    setObjectName(QStringLiteral("chuteWorkState"));
    m_lookupTimer.setSingleShot(true);
    m_lookupTimer.setInterval(kLookupDebounce);
    // The trigger and the fields are read when the pause ends, not when it began, so the search
    // uses the latest text.
    connect(&m_lookupTimer, &Timer::timeout, this, [this] { lookup(m_pendingTrigger); });
    // A record waiting for the lookups goes on once they are all answered.
    connect(this, &ChuteWorkState::lookupFinished, this, &ChuteWorkState::resumeLookupWaiters, Qt::QueuedConnection);
    // Bounds how long record() waits for the server; when it fires, the local copy's answers
    // decide.
    m_lookupWaitTimer.setSingleShot(true);
    m_lookupWaitTimer.setInterval(kRecordLookupWait);
    connect(&m_lookupWaitTimer, &Timer::timeout, this, &ChuteWorkState::stopWaitingForServer);
    m_separation = new SeparationSession(m_services.repository, m_sessionId, this);
    connect(m_separation, &SeparationSession::changed, this, &ChuteWorkState::changed);
}

// Defined here, where BeforeKeyRun is complete: the unique_ptr members that hold one cannot be
// destroyed where it is only declared.
ChuteWorkState::~ChuteWorkState() = default;

// The loaders do not depend on one another, and those below swallow their own failures, so one
// that fails leaves the others running. Some answer after this returns and announce it through
// their signals.
void ChuteWorkState::start()
{
    loadVaccines();
    loadSessionAnimals();
    loadFarmName();
    loadMeta();
    rememberSession();
    m_separation->load();
}

// --- loaders -----------------------------------------------------------------------

QCoro::Task<> ChuteWorkState::loadVaccines()
{
    // The page may be closed while the list is awaited. After a co_await the members can be
    // touched only once this pointer is seen to be still set.
    QPointer<ChuteWorkState> self(this);
    std::optional<QList<Json>> vaccines;
    try {
        const std::shared_ptr<MedicationCatalogue> catalogue = m_services.catalogue();
        vaccines = co_await catalogue->listVaccines(m_sessionId, m_farmId);
    } catch (const std::exception &) {
        // The list stays empty.
    }
    if (!self || !vaccines)
        co_return;
    setVaccines(std::move(*vaccines));
}

QCoro::Task<> ChuteWorkState::loadSessionAnimals()
{
    // Reads the session's records, completes them and swaps them in. Local rows are attached
    // first, so that addMadeRecords() fills just the gaps of an animal already described and gives
    // the rest what the record made here carried.
    QPointer<ChuteWorkState> self(this);
    std::optional<QList<Json>> records;
    try {
        const std::shared_ptr<BreteRepository> repository = m_services.repository();
        records = co_await repository->listSessionRecords(m_sessionId);
    } catch (const std::exception &) {
        // The table keeps what it showed.
    }
    if (!self)
        co_return;
    if (records) {
        // Records that name their animal only by id show its local labels.
        const std::function<std::shared_ptr<db::AppDatabase>()> &database = m_services.database;
        attachLocalAnimals(*records, [&database](const QStringList &ids) -> QList<db::CattleRow> {
            try {
                return database()->listCattleByIds(ids);
            } catch (const std::exception &) {
                // With no rows the records keep their plain animal id and are still listed.
                return {};
            }
        });
        // An animal created at the chute is named by its record until the
        // sync brings it here.
        addMadeRecords(*records, m_madeRecords, [&database]() -> QSet<QString> {
            try {
                return database()->pendingEntityIds(queue::entity::kChuteRecord);
            } catch (const std::exception &) {
                // The records listed still take what they carried.
                return {};
            }
        });
        // Replaced in one step after both passes, so the page does not see half-completed records.
        m_sessionRecords = std::move(*records);
        Q_EMIT recordsChanged();
        Q_EMIT changed();
    }
    // Sent after a failed read too: it says the attempt is over, while recordsChanged() says there
    // is a new list.
    Q_EMIT sessionRecordsLoaded();
}

// A farm that is not stored or cannot be read leaves the name empty, and subtitle() then shows the
// record count alone.
void ChuteWorkState::loadFarmName()
{
    try {
        const std::optional<db::FarmRow> farm = m_services.database()->getFarm(m_farmId);
        m_farmName = farm ? farm->name : QString();
    } catch (const std::exception &) {
        m_farmName.clear();
    }
    Q_EMIT changed();
}

void ChuteWorkState::loadMeta()
{
    QList<db::PaddockRow> paddocks;
    db::LiveQuery<db::RowSequence<db::CattleChoiceRow>> *animals = nullptr;
    try {
        const std::shared_ptr<db::AppDatabase> database = m_services.database();
        paddocks = database->listPaddocks(m_farmId);
        // A large farm's animals are read over the next turns of the event
        // loop: the page answers meanwhile.
        animals = database->watchCattleChoices(m_farmId, db::AppDatabase::ChoiceOrder::Uid, this);
    } catch (const std::exception &) {
        // Nothing was started, so there is no query to read from; the choices stay as they were
        // and no signal is sent.
        return;
    }
    // The paddocks and the animals are applied together.
    animals->readOnce(
        [this, paddocks = std::move(paddocks)](const db::RowSequence<db::CattleChoiceRow> &rows) {
            // The paddocks waited inside the callback for the animals, so one metaChanged() covers
            // both lists.
            m_paddocks = paddocks;
            m_farmCattle = chuteParentChoices(rows);
            Q_EMIT metaChanged();
            Q_EMIT changed();
        },
        [](const QString &) {
            // The choices stay empty.
        });
}

void ChuteWorkState::rememberSession()
{
    try {
        LastChuteSession::write(m_services.settings(), m_farmId, m_sessionId, m_name);
    } catch (const std::exception &) {
        // The start page offers the session in its lists all the same.
    }
}

// --- the session ---------------------------------------------------------------------

void ChuteWorkState::setVaccines(QList<Json> vaccines)
{
    m_vaccines = std::move(vaccines);
    Q_EMIT changed();
}

QString ChuteWorkState::subtitle() const
{
    // With farm name "Sul" and 2 records the line is "Sul · 2 registros"; 1 record gives "1
    // registro" and none gives "0 registros".
    const qsizetype count = m_sessionRecords.size();
    QString line = QString::number(count) + QStringLiteral(" registro") + (count == 1 ? QString() : QStringLiteral("s"));
    if (!m_farmName.isEmpty())
        line = m_farmName + QStringLiteral(" · ") + line;
    return line;
}

// --- the entries -----------------------------------------------------------------------

void ChuteWorkState::editField(ChuteField which, const QString &text)
{
    // Compared before the new text is written, since afterwards the two would be equal. Entering
    // the same text again keeps the animal on screen and any answer under way.
    const bool changedText = field(which) != text;
    fieldRef(which) = text;
    // From here the text counts as the operator's: releaseAnimal() will not clear it, and
    // unrecordedInput() will report it if it is an identifier.
    m_fromAnimal.reset(std::size_t(which));
    if (isIdentifier(which) && !text.trimmed().isEmpty())
        m_weightOutOfTag = false;
    if (isIdentifier(which) && changedText && !m_readOnly) {
        // An answer still on its way was asked for identifiers the operator
        // has since changed: it would bring back what the page showed.
        ++m_lookupSeq;
        // Runs after the sequence is raised and before a new lookup is scheduled, so neither the
        // old animal nor its late answer mixes with the new identifier.
        releaseAnimal(which);
    }
    switch (which) {
    case ChuteField::Uid:
        scheduleLookup(LookupTrigger::Uid);
        break;
    case ChuteField::Rfid:
        scheduleLookup(LookupTrigger::Rfid);
        break;
    case ChuteField::Tattoo:
        scheduleLookup(LookupTrigger::Tattoo);
        break;
    case ChuteField::TagLeft:
    case ChuteField::TagRight:
        // The boxes and their captions follow the text.
        Q_EMIT changed();
        scheduleLookup(which == ChuteField::TagLeft ? LookupTrigger::TagLeft : LookupTrigger::TagRight);
        break;
    case ChuteField::Weight:
        // Makes unrecordedInput() report the weight; weights put in by fillWeight() or by an
        // animal are not reported.
        m_weightTyped = true;
        Q_EMIT changed();
        Q_EMIT weightEdited();
        break;
    default:
        break;
    }
}

// Writes a text without the effects of editField(): no lookup is scheduled, the animal on screen
// stays and the weight is not marked as typed. An unchanged text keeps its mark as brought by the
// animal.
void ChuteWorkState::setFieldText(ChuteField which, const QString &text)
{
    if (field(which) == text)
        return;
    fieldRef(which) = text;
    m_fromAnimal.reset(std::size_t(which));
    if (isIdentifier(which) && !text.trimmed().isEmpty())
        m_weightOutOfTag = false;
    Q_EMIT changed();
}

bool ChuteWorkState::hasIdentifier() const
{
    for (const ChuteField which :
         {ChuteField::Uid, ChuteField::Rfid, ChuteField::Tattoo, ChuteField::TagLeft, ChuteField::TagRight}) {
        if (!field(which).trimmed().isEmpty())
            return true;
    }
    return false;
}

// --- the animal on screen ------------------------------------------------------------

std::optional<QString> ChuteWorkState::currentCattleId() const
{
    // The local row comes first. The server's answer may hold the id at its top level or inside
    // its "cattle" map, so both are tried in that order.
    if (m_localCattle && !m_localCattle->id.isEmpty())
        return m_localCattle->id;
    if (m_onlineLookup) {
        const Json &id = jsonMember(*m_onlineLookup, "id");
        if (!id.is_null())
            return jsonValueText(id);
        const Json &cattle = jsonMember(*m_onlineLookup, "cattle");
        const Json &cattleId = jsonMember(cattle, "id");
        if (!cattleId.is_null())
            return jsonValueText(cattleId);
    }
    return std::nullopt;
}

// An empty code falls back to the default sex. The choice is remembered so that
// stopWaitingForServer() does not blank it, and a pregnancy status is kept for "F" alone.
void ChuteWorkState::setSex(const QString &code)
{
    m_sex = code.isEmpty() ? kDefaultSex : code;
    m_sexChosen = true;
    if (m_sex != QLatin1StringView("F"))
        m_pregnancyStatus.clear();
    Q_EMIT changed();
}

void ChuteWorkState::setPregnancyStatus(const QString &code)
{
    m_pregnancyStatus = code;
    Q_EMIT changed();
}

QString ChuteWorkState::choice(ChuteChoice which) const
{
    switch (which) {
    case ChuteChoice::Category:
        return m_category;
    case ChuteChoice::Breed:
        return m_breed;
    case ChuteChoice::Status:
        return m_status;
    case ChuteChoice::Paddock:
        return m_paddockId.value_or(QString());
    case ChuteChoice::Sire:
        return m_sireId.value_or(QString());
    case ChuteChoice::Dam:
        return m_damId.value_or(QString());
    }
    return {};
}

// An empty code clears the paddock, sire or dam, whereas category, breed and status take the code
// as given.
void ChuteWorkState::choose(ChuteChoice which, const QString &code)
{
    switch (which) {
    case ChuteChoice::Category:
        m_category = code;
        break;
    case ChuteChoice::Breed:
        m_breed = code;
        break;
    case ChuteChoice::Status:
        m_status = code;
        break;
    case ChuteChoice::Paddock:
        m_paddockId = chuteNoneIfEmpty(code);
        break;
    case ChuteChoice::Sire:
        m_sireId = chuteNoneIfEmpty(code);
        break;
    case ChuteChoice::Dam:
        m_damId = chuteNoneIfEmpty(code);
        break;
    }
    Q_EMIT changed();
}

void ChuteWorkState::setSelectedVaccines(QStringList ids)
{
    m_selectedVaccines = std::move(ids);
    Q_EMIT changed();
}

bool ChuteWorkState::openSecondEar()
{
    if (!isEditable())
        return false;
    m_secondEarOpen = true;
    Q_EMIT changed();
    return true;
}

QString ChuteWorkState::visualTagEar() const
{
    // The preference is an optional service. Without it the ear is empty, which earSlotsFor()
    // counts as left.
    return m_services.visualTagEar ? m_services.visualTagEar() : QString();
}

EarSlots ChuteWorkState::earSlots() const
{
    return earSlotsFor(visualTagEar(), field(ChuteField::TagLeft), field(ChuteField::TagRight), m_secondEarOpen);
}

// --- the weight ------------------------------------------------------------------------

std::optional<double> ChuteWorkState::weightKg() const
{
    return parseTypedWeight(field(ChuteField::Weight));
}

// The weight if it could be recorded: finite, above 0 and at most kMaxWeightKg, the limit itself
// included. record() applies the same bounds on its own to say what is wrong, so a change to them
// belongs in both places.
std::optional<double> ChuteWorkState::recordableWeightKg() const
{
    const std::optional<double> kg = weightKg();
    if (kg && std::isfinite(*kg) && *kg > 0 && *kg <= kMaxWeightKg)
        return kg;
    return std::nullopt;
}

// Puts in a weight the operator did not type. It is not marked as the animal's either, so it stays
// when another animal is identified; an empty text clears the box and the scale mark.
void ChuteWorkState::fillWeight(const QString &text, bool fromScale)
{
    fieldRef(ChuteField::Weight) = text;
    m_fromAnimal.reset(std::size_t(ChuteField::Weight));
    m_weightTyped = false;
    m_weightFromScale = fromScale && !text.isEmpty();
    Q_EMIT changed();
}

// --- separation ------------------------------------------------------------------------

void ChuteWorkState::setRulesOpen(bool open)
{
    m_rulesOpen = open;
    Q_EMIT changed();
}

// Off while a record is under way, before the separation is loaded and while its rules are open.
bool ChuteWorkState::separationButtonsEnabled() const
{
    return !m_saving && m_separation->isLoaded() && !m_rulesOpen;
}

// --- lookups -----------------------------------------------------------------------------

void ChuteWorkState::scheduleLookup(const QString &trigger)
{
    // Refused while saving because record() has already settled which animal it is about; it calls
    // lookup() directly when it needs one.
    if (m_readOnly || m_saving)
        return;
    // One trigger is kept, the latest. A UID and then a tattoo typed within the same pause lead to
    // a single lookup with the tattoo trigger.
    m_pendingTrigger = trigger;
    m_lookupTimer.start();
}

void ChuteWorkState::setLookupDebounce(std::chrono::milliseconds pause)
{
    m_lookupTimer.setInterval(pause);
}

void ChuteWorkState::setRecordLookupWait(std::chrono::milliseconds wait)
{
    m_lookupWaitTimer.setInterval(wait);
}

QCoro::Task<> ChuteWorkState::lookup(QString trigger)
{
    return runLookup(std::move(trigger), false);
}

// Searches the local copy, then the server, and applies both together once the server has
// answered. With `keepRecordIndex` the page keeps its place among the session's records, as
// loadFromSessionRecord() needs.
QCoro::Task<> ChuteWorkState::runLookup(QString trigger, bool keepRecordIndex)
{
    if (m_readOnly) {
        // Sent even when nothing is searched, so that whoever waits for the end of a lookup hears
        // of it on this path as well.
        Q_EMIT lookupFinished();
        co_return;
    }
    LookupFields fields;
    fields.uid = field(ChuteField::Uid);
    fields.rfid = field(ChuteField::Rfid);
    fields.tattoo = field(ChuteField::Tattoo);
    fields.tagLeft = field(ChuteField::TagLeft);
    fields.tagRight = field(ChuteField::TagRight);
    fields.foundUid = m_foundUid;
    fields.hasLocalAnimal = m_localCattle.has_value();
    fields.localElectronicTag = m_localCattle ? m_localCattle->electronicTag : QString();
    const std::optional<ChuteLookupKeys> keys = lookupKeysFor(trigger, fields);
    if (!keys) {
        Q_EMIT lookupFinished();
        co_return;
    }
    // Takes the next number, which also makes lookups already running outdated: with 4 under way
    // this one becomes 5, and the answer to 4 is dropped.
    const int number = ++m_lookupSeq;
    // A "found" status stays on show during a further search; other statuses give way to the
    // searching text.
    if (!m_lookupStatus || !m_lookupStatus->startsWith(kFound)) {
        m_lookupStatus = kSearching;
        Q_EMIT changed();
    }

    QPointer<ChuteWorkState> self(this);
    // These copies live in the coroutine's frame, so what the search was given outlasts the page
    // if it is closed meanwhile.
    const QString farmId = m_farmId;
    const QString sessionId = m_sessionId;
    const ChuteLookupKeys searched = *keys;
    std::optional<db::CattleRow> local;
    std::optional<Json> online;
    bool failed = false;
    // The count and the map entry belong together and are set before the first suspension, so a
    // caller sees the lookup as running as soon as the call returns.
    ++m_lookupsRunning;
    m_runningLookups[number] = RunningLookup{trigger, keepRecordIndex, std::nullopt};
    try {
        const std::shared_ptr<BreteRepository> repository = m_services.repository();
        local = repository->lookupLocal(farmId, searched);
        // Noted before the server is asked: if the wait is cut short, stopWaitingForServer() fills
        // the page from this row.
        m_runningLookups[number].local = local;
        online = co_await repository->lookupOnline(sessionId, searched);
    } catch (const std::exception &) {
        // Covers the local search as well as the server's. The page keeps what it showed, the
        // searching text included.
        failed = true;
    }
    if (!self)
        co_return;
    // A record that stopped waiting for the server settled this lookup
    // already.
    if (m_runningLookups.erase(number) == 0)
        co_return;
    // Reached only when this lookup still had its entry. stopWaitingForServer() takes the lookups
    // it settles off the count itself, so counting them again here would bring it below zero.
    --m_lookupsRunning;
    // A failed lookup shows nothing; an answer overtaken by a newer lookup,
    // a fill or a clear is dropped.
    if (failed || number != m_lookupSeq) {
        Q_EMIT lookupFinished();
        co_return;
    }
    applyLookup(trigger, keepRecordIndex, local, online);
    Q_EMIT lookupFinished();
}

// Settles the running lookups without the server. With 4 and 5 running and m_lookupSeq at 5, the
// count drops by 2, lookup 5 is applied from its local row and 4 is discarded; server answers that
// arrive later find no entry and stop there.
void ChuteWorkState::stopWaitingForServer()
{
    if (m_runningLookups.empty())
        return;
    // The map is ordered by lookup number, so its last entry is the newest; the check above
    // ensures there is one.
    const auto newest = std::prev(m_runningLookups.end());
    // False when an edit, a fill or a clear came after that lookup, whose local row would then
    // describe the wrong animal.
    const bool current = newest->first == m_lookupSeq;
    // A copy, because clearing the map destroys the entry.
    const RunningLookup given = newest->second;
    m_lookupsRunning -= int(m_runningLookups.size());
    m_runningLookups.clear();
    if (current) {
        applyLookup(given.trigger, given.keepRecordIndex, given.local, std::nullopt);
        // Neither copy knows the animal, and the server may: what the page
        // would assume of a new animal (its sex above all) is not said.
        if (!given.local) {
            // Replaces the "new animal" status applyLookup() has just set. record() compares with
            // this text to add that the server has not identified the animal.
            m_lookupStatus = kNotIdentified;
            if (!m_sexChosen) {
                m_sex.clear();
                m_pregnancyStatus.clear();
            }
            Q_EMIT changed();
        }
    }
    Q_EMIT lookupFinished();
}

void ChuteWorkState::applyLookup(const QString &trigger, bool keepRecordIndex, const std::optional<db::CattleRow> &local,
                                 const std::optional<Json> &online)
{
    // A local row wins: the server's answer then adds its weight history. Without one, an answer
    // that found an animal with a map fills the page, and the remaining cases show a new animal.
    m_localCattle = local;
    m_onlineLookup = online;
    if (!keepRecordIndex)
        m_recordIndex = -1;
    // Stays null without an answer, and weightSeriesOf() then falls back to the animal's current
    // weight.
    Json history;
    bool foundOnline = false;
    if (online) {
        history = jsonMember(*online, "weight_history");
        const Json &found = jsonMember(*online, "found");
        foundOnline = found.is_boolean() && found.get<bool>();
    }
    if (local) {
        fillFromLocal(*local, history);
    } else if (!online || !foundOnline) {
        m_localCattle.reset();
        m_onlineLookup.reset();
        m_foundUid.reset();
        m_lookupStatus = kNewAnimal;
        // The identifiers of the animal shown before go with it.
        if (trigger == LookupTrigger::TagLeft || trigger == LookupTrigger::TagRight) {
            // A new animal known by a visual tag loses both the UID and the electronic tag, and
            // one searched by either of those loses the other. Searches by tattoo or by Enter
            // leave the identifiers alone.
            fieldRef(ChuteField::Uid).clear();
            fieldRef(ChuteField::Rfid).clear();
        } else if (trigger == LookupTrigger::Rfid) {
            fieldRef(ChuteField::Uid).clear();
        } else if (trigger == LookupTrigger::Uid) {
            fieldRef(ChuteField::Rfid).clear();
        }
        applyWeightSeries({});
    } else if (const Json &cattle = jsonMember(*online, "cattle"); cattle.is_object()) {
        const Json copy = cattle;
        fillFromCattleMap(copy, history);
    } else {
        // The server says it found the animal but sends no map. The answer is kept, unlike in the
        // case above, so currentCattleId() can still take an id from it.
        m_foundUid.reset();
        m_lookupStatus = kNewAnimal;
        applyWeightSeries({});
    }
    Q_EMIT changed();
}

void ChuteWorkState::resumeLookupWaiters()
{
    // This runs from the event loop after lookupFinished(), and another lookup may have begun or
    // still be running; its own end brings control back here.
    if (isLookingUp())
        return;
    // The list is taken out of the object before anything is resumed, since a resumed record() may
    // add a new waiter or see the page closed.
    for (const std::coroutine_handle<> waiter : std::exchange(m_lookupWaiters, {}))
        waiter.resume();
}

// An empty value is ignored: the field keeps its text and its mark, so a gap in the stored animal
// does not wipe what the operator typed. A value that is written is marked so that it leaves with
// the animal.
void ChuteWorkState::fillFromAnimal(ChuteField which, const QString &value)
{
    if (value.isEmpty())
        return;
    fieldRef(which) = value;
    m_fromAnimal.set(std::size_t(which));
}

bool ChuteWorkState::animalOnScreen() const
{
    return m_localCattle || m_onlineLookup || m_foundUid || m_recordIndex >= 0;
}

// Takes the animal off the page after an identifier changed. If it had filled the UID, electronic
// tag and name and the operator typed the weight, editing the UID clears the electronic tag and
// the name and keeps the weight.
void ChuteWorkState::releaseAnimal(ChuteField edited)
{
    const bool shown = animalOnScreen();
    // With no animal shown and nothing filled by one, the details already chosen for a new animal
    // stay while its identifiers are being typed.
    if (!shown && m_fromAnimal.none())
        return;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fromAnimal.test(i) && ChuteField(i) != edited)
            m_fields[i].clear();
    }
    m_fromAnimal.reset();
    if (shown) {
        m_localCattle.reset();
        m_onlineLookup.reset();
        m_foundUid.reset();
        // No animal is found any more: the lookup says what it finds.
        m_lookupStatus.reset();
        // The sex, category and other details are not marked by origin, so those of a shown animal
        // go back to the defaults together, the operator's choices among them.
        resetDetails();
        m_recordIndex = -1;
        m_chartKg.clear();
        m_chartLabels.clear();
    }
    Q_EMIT changed();
}

void ChuteWorkState::resetDetails()
{
    m_sex = kDefaultSex;
    m_sexChosen = false;
    m_weightOutOfTag = false;
    m_pregnancyStatus.clear();
    m_category = kDefaultCategory;
    m_breed = kDefaultBreed;
    m_status = kDefaultStatus;
    m_paddockId.reset();
    m_sireId.reset();
    m_damId.reset();
}

// Fills the page from the stored row. An empty sex, category, breed or status keeps what is on the
// page, while the pregnancy status and the paddock are replaced even by nothing.
void ChuteWorkState::fillFromLocal(const db::CattleRow &row, const Json &history)
{
    if (!row.sex.isEmpty())
        m_sex = row.sex;
    m_pregnancyStatus = row.pregnancyStatus;
    fillFromAnimal(ChuteField::Uid, row.uid);
    fillFromAnimal(ChuteField::Rfid, row.electronicTag);
    fillFromAnimal(ChuteField::Tattoo, row.tattoo);
    fillFromAnimal(ChuteField::Branding, row.branding);
    fillFromAnimal(ChuteField::Name, row.name);
    fillFromAnimal(ChuteField::Notes, row.notes);
    fillFromAnimal(ChuteField::Birth, row.birthDate.value_or(QString()));
    if (!row.category.isEmpty())
        m_category = row.category;
    if (!row.breed.isEmpty())
        m_breed = row.breed;
    if (!row.status.isEmpty())
        m_status = row.status;
    m_paddockId = row.currentPaddockId;
    applyVisualTags(row.visualTagLeft, row.visualTagRight);
    // A weight already in the box, typed or from the scale, is the one to record and is not
    // overwritten. The stored weight goes in as whole kilograms (350.5 shows as "351"), while the
    // chart gets it unrounded.
    if (field(ChuteField::Weight).trimmed().isEmpty() && row.currentWeightKg)
        fillFromAnimal(ChuteField::Weight, wholeKilograms(*row.currentWeightKg));
    applyWeightSeries(weightSeriesOf(history, row.currentWeightKg));
    m_lookupStatus = foundStatus(row.uid);
    stabilizeAfterFill(row.uid);
}

void ChuteWorkState::fillFromCattleMap(const Json &cattle, const Json &history)
{
    const QString sex = chuteTextOf(cattle, "sex");
    // Other texts for the sex are ignored, leaving the value on the page.
    if (sex == QLatin1StringView("M") || sex == QLatin1StringView("F"))
        m_sex = sex;
    if (!jsonMember(cattle, "pregnancy_status").is_null())
        m_pregnancyStatus = chuteTextOf(cattle, "pregnancy_status");
    const QString uid = chuteTextOf(cattle, "uid");
    for (const auto &[which, key] : {std::pair{ChuteField::Uid, "uid"}, std::pair{ChuteField::Rfid, "electronic_tag"},
                                     std::pair{ChuteField::Tattoo, "tattoo"}, std::pair{ChuteField::Branding, "branding"},
                                     std::pair{ChuteField::Name, "name"}, std::pair{ChuteField::Notes, "notes"},
                                     std::pair{ChuteField::Birth, "birth_date"}})
        fillFromAnimal(which, chuteTextOf(cattle, key));
    // Each key is paired with the member it fills, and an empty text leaves that member alone.
    for (const auto &[key, value] : {std::pair{"category", &m_category}, std::pair{"breed", &m_breed},
                                     std::pair{"status", &m_status}}) {
        if (const QString text = chuteTextOf(cattle, key); !text.isEmpty())
            *value = text;
    }
    // Unlike the details above, a missing paddock, sire or dam clears the one on the page.
    m_paddockId = chuteNoneIfEmpty(chuteTextOf(cattle, "current_paddock"));
    m_sireId = chuteNoneIfEmpty(chuteTextOf(cattle, "sire"));
    m_damId = chuteNoneIfEmpty(chuteTextOf(cattle, "dam"));
    applyVisualTags(chuteTextOf(cattle, "visual_tag_left"), chuteTextOf(cattle, "visual_tag_right"));
    const std::optional<double> kg = readPointDecimal(chuteTextOf(cattle, "current_weight_kg"));
    // The stored weight must read as a number above 0: "412.6" fills "413", while "0" leaves the
    // box blank.
    if (field(ChuteField::Weight).trimmed().isEmpty() && kg && *kg > 0)
        fillFromAnimal(ChuteField::Weight, wholeKilograms(*kg));
    applyWeightSeries(weightSeriesOf(history, kg));
    m_lookupStatus = uid.isEmpty() ? kFound : foundStatus(uid);
    stabilizeAfterFill(uid);
}

void ChuteWorkState::applyVisualTags(const QString &left, const QString &right)
{
    // Brings tags to one form: " k22 " becomes "K22". When both ears have a tag the second box is
    // opened so that neither is hidden.
    const QString l = left.trimmed().toUpper();
    const QString r = right.trimmed().toUpper();
    fillFromAnimal(ChuteField::TagLeft, l);
    fillFromAnimal(ChuteField::TagRight, r);
    if (!l.isEmpty() && !r.isEmpty())
        m_secondEarOpen = true;
}

void ChuteWorkState::applyWeightSeries(const WeightSeries &series)
{
    m_chartKg = series.kg;
    m_chartLabels = series.labels;
}

// Ends a fill: the pending pause is stopped and running lookups are made outdated, so neither
// replaces what was just shown. The UID kept here lets lookupKeysFor() skip a search for the
// animal already on screen.
void ChuteWorkState::stabilizeAfterFill(const QString &uid)
{
    m_lookupTimer.stop();
    ++m_lookupSeq;
    if (!uid.isEmpty())
        m_foundUid = uid;
}

// --- scans ----------------------------------------------------------------------------


namespace {

// Copies a value of the animal on screen into the note of a run of keys, or
// back.
template <typename T>
void carry(T &noted, T &live, bool back)
{
    if (back)
        live = noted;
    else
        noted = live;
}

} // namespace

// Notes the state, or puts it back when `back` is true. One list serves both directions, so
// whatever is noted is also restored. It sends no signal; the caller does.
void ChuteWorkState::carryKeyRun(BeforeKeyRun &noted, bool back)
{
    carry(noted.fields, m_fields, back);
    carry(noted.fromAnimal, m_fromAnimal, back);
    carry(noted.weightTyped, m_weightTyped, back);
    carry(noted.weightFromScale, m_weightFromScale, back);
    carry(noted.localCattle, m_localCattle, back);
    carry(noted.onlineLookup, m_onlineLookup, back);
    carry(noted.lookupStatus, m_lookupStatus, back);
    carry(noted.foundUid, m_foundUid, back);
    carry(noted.sex, m_sex, back);
    carry(noted.pregnancyStatus, m_pregnancyStatus, back);
    carry(noted.category, m_category, back);
    carry(noted.breed, m_breed, back);
    carry(noted.status, m_status, back);
    carry(noted.paddockId, m_paddockId, back);
    carry(noted.sireId, m_sireId, back);
    carry(noted.damId, m_damId, back);
    carry(noted.selectedVaccines, m_selectedVaccines, back);
    carry(noted.secondEarOpen, m_secondEarOpen, back);
    carry(noted.recordIndex, m_recordIndex, back);
    carry(noted.chartKg, m_chartKg, back);
    carry(noted.chartLabels, m_chartLabels, back);
}

void ChuteWorkState::beginKeyRun(bool stretch)
{
    // Has to run before the keys change a field. The run's note is taken afresh on each call; the
    // stretch's note is renewed when a new stretch begins or when none exists, so it can reach
    // back to digits typed before the run.
    for (std::unique_ptr<BeforeKeyRun> *note : {&m_beforeKeyRun, &m_beforeStretch}) {
        if (note == &m_beforeStretch && !stretch && m_beforeStretch)
            continue;
        if (!*note)
            *note = std::make_unique<BeforeKeyRun>();
        carryKeyRun(**note, false);
    }
}

qsizetype ChuteWorkState::farmTagLength()
{
    // Asked of the repository once and then kept, because scans and records need it repeatedly.
    // The standard length serves when the farm has no usual one.
    if (!m_farmTagLength) {
        const std::shared_ptr<BreteRepository> repository = m_services.repository();
        m_farmTagLength = repository ? repository->usualTagLength(m_farmId).value_or(kStandardTagLength)
                                     : kStandardTagLength;
    }
    return *m_farmTagLength;
}

// Recognises a weight typed into the electronic tag box and moves it over; true when it did. A
// text the animal on screen brought is left alone, since it is known to be a tag.
bool ChuteWorkState::moveTypedWeightOutOfTag()
{
    if (m_readOnly || m_fromAnimal.test(std::size_t(ChuteField::Rfid)))
        return false;
    const QString typed = field(ChuteField::Rfid).trimmed();
    // Shorter than the farm's usual tag is part of the test: with a usual length of 15, "412" goes
    // on to the checks below and a 15-digit text does not.
    if (!isTagText(typed) || isTagNotWeight(typed) || typed.size() >= farmTagLength())
        return false;
    bool number = false;
    const double kg = typed.toDouble(&number);
    if (!number || kg <= 0 || kg > kMaxWeightKg)
        return false;
    const std::shared_ptr<BreteRepository> repository = m_services.repository();
    ChuteLookupKeys keys;
    keys.electronicTag = typed;
    // A stored animal with exactly this electronic tag shows that the short number is a tag after
    // all.
    if (repository && repository->lookupLocal(m_farmId, keys))
        return false;
    editField(ChuteField::Rfid, QString());
    editField(ChuteField::Weight, typed);
    // Emptying the tag box above scheduled a lookup that would have nothing to search.
    m_lookupTimer.stop();
    // Set after the edits, because emptying the tag box can release an animal, and resetDetails()
    // clears this flag. record() then refuses the weight until an identifier is entered.
    m_weightOutOfTag = true;
    Q_EMIT message(QStringLiteral("%1 não é um brinco eletrônico: foi para o peso. Leia o brinco do animal.").arg(typed));
    return true;
}

void ChuteWorkState::takeScan(const ScanRead &read, bool replayed)
{
    if (m_readOnly)
        return;
    // Taken out at once: the run is over whether or not it proves to be a tag, and a later scan
    // must not restore this older state.
    std::unique_ptr<BeforeKeyRun> beforeRun = std::move(m_beforeKeyRun);
    std::unique_ptr<BeforeKeyRun> beforeStretch = std::move(m_beforeStretch);
    // For a replayed scan nothing is put back; the fields stay as they are now.
    if (replayed) {
        beforeRun.reset();
        beforeStretch.reset();
    }
    const std::shared_ptr<BreteRepository> repository = m_services.repository();
    const QString farmId = m_farmId;
    const std::optional<QString> tag = tagOfScan(read, farmTagLength(), [&repository, &farmId](const QString &text) {
        ChuteLookupKeys keys;
        keys.electronicTag = text;
        return repository && repository->lookupLocal(farmId, keys).has_value();
    });
    // What the tag's keys typed into a field (a weight, a name, the tag on
    // show) was never the operator's: from the stretch's start when digits
    // typed before the run belong to the tag, else from the run's.
    const bool joined = tag && tag->size() > read.run.size();
    // If the run has 10 digits and the tag found has 15, digits typed before the run belong to it
    // and the earlier note is restored. An incomplete read is undone too, so its digits do not
    // stay in a field.
    if (BeforeKeyRun *before = joined && beforeStretch ? beforeStretch.get() : beforeRun.get())
        carryKeyRun(*before, true);
    if (!tag) {
        Q_EMIT changed();
        Q_EMIT message(QStringLiteral("Leitura incompleta do brinco eletrônico (%1 dígitos): passe o leitor de novo.")
                           .arg(read.run.size()));
        return;
    }
    // One scan is kept, and a later one replaces it. record() picks it up when it ends.
    if (m_saving) {
        // The record under way clears the page; the scan is the next animal.
        m_pendingScan = *tag;
        Q_EMIT changed();
        return;
    }
    identifyByTag(*tag);
}

void ChuteWorkState::identifyByTag(const QString &tag)
{
    // The tag replaces the field's whole text, as typed by the operator: the
    // animal on screen goes unless it is the one read again.
    editField(ChuteField::Rfid, tag);
    // The edit scheduled a lookup after the usual pause; a scanned tag is complete, so it is
    // searched at once instead.
    m_lookupTimer.stop();
    Q_EMIT changed();
    lookup(LookupTrigger::Rfid);
    Q_EMIT scanTaken();
}

// Lists what the operator entered and has not recorded. A typed weight of 350 and a typed UID 12
// give "peso 350 kg" and "UID 12"; values filled in by an animal or by the scale are left out.
QStringList ChuteWorkState::unrecordedInput() const
{
    QStringList typed;
    const QString weight = field(ChuteField::Weight).trimmed();
    if (m_weightTyped && !weight.isEmpty())
        typed << QStringLiteral("peso %1 kg").arg(weight);
    const std::pair<ChuteField, const char *> identifiers[] = {
        {ChuteField::Uid, "UID"},
        {ChuteField::Rfid, "brinco eletrônico"},
        {ChuteField::TagLeft, "brinco visual esquerdo"},
        {ChuteField::TagRight, "brinco visual direito"},
        {ChuteField::Tattoo, "tatuagem"},
    };
    for (const auto &[which, name] : identifiers) {
        const QString text = field(which).trimmed();
        if (!text.isEmpty() && !m_fromAnimal.test(std::size_t(which)))
            typed << QString::fromUtf8(name) + QLatin1Char(' ') + text;
    }
    return typed;
}

// --- recording, previous animal, completion ---------------------------------------

ChuteRecordInput ChuteWorkState::recordInput(double weightKg) const
{
    ChuteRecordInput input;
    input.sessionId = m_sessionId;
    input.farmId = m_farmId;
    input.animal = m_localCattle;
    input.weightKg = weightKg;
    input.uid = field(ChuteField::Uid).trimmed();
    const QString rfid = field(ChuteField::Rfid).trimmed();
    // An animal without an electronic tag is recorded with its UID in that place; when both boxes
    // are blank it stays empty.
    input.electronicTag = rfid.isEmpty() ? input.uid : rfid;
    input.visualTagLeft = chuteNoneIfEmpty(field(ChuteField::TagLeft).trimmed());
    input.visualTagRight = chuteNoneIfEmpty(field(ChuteField::TagRight).trimmed());
    input.branding = field(ChuteField::Branding).trimmed();
    input.sex = m_sex;
    // The status may still be set from an earlier fill, so it is sent for a female only.
    if (m_sex == QLatin1StringView("F"))
        input.pregnancyStatus = m_pregnancyStatus;
    input.vaccineIds = m_selectedVaccines;
    const QString notes = field(ChuteField::Notes).trimmed();
    input.notes = notes.isEmpty() ? QStringLiteral("Brete app") : notes;
    return input;
}

// Records the animal on screen. Mistakes that need no answer are refused first; then running
// lookups are awaited, the weight is judged and sent, the records are reloaded and the page is
// cleared. The outcome tells the caller what happened, and most refusals are also explained in a
// message.
QCoro::Task<RecordOutcome> ChuteWorkState::record()
{
    if (!isEditable())
        co_return RecordOutcome::Refused;
    const QString typed = field(ChuteField::Weight).trimmed();
    if (isTagNotWeight(typed)) {
        // The operator (or a reader typing too slowly to tell) put a tag in
        // the weight box: it identifies the animal, whose weight comes next.
        m_beforeKeyRun.reset();
        m_beforeStretch.reset();
        // Emptied before the tag is searched, because a lookup fills in the animal's weight only
        // when the box is blank.
        fillWeight(QString(), false);
        identifyByTag(typed);
        co_return RecordOutcome::TakenAsTag;
    }
    // A weight typed where the tag goes, and no animal read since: the
    // weight of no animal, never a new one's.
    if (m_weightOutOfTag && !hasIdentifier()) {
        Q_EMIT message(QStringLiteral("Nenhum brinco lido para este peso: leia o brinco do animal antes de registrar."));
        co_return RecordOutcome::BadTag;
    }
    // Two reads joined (a read typed into a tag already there) make a number
    // no tag has: never an animal's tag.
    const QString rfid = field(ChuteField::Rfid).trimmed();
    // The larger of the two, so a farm whose usual tags are longer than the standard can still
    // record them.
    const qsizetype longestTag = std::max(kStandardTagLength, farmTagLength());
    if (isTagText(rfid) && rfid.size() > longestTag) {
        Q_EMIT message(QStringLiteral("Brinco eletrônico com %1 dígitos: um brinco tem no máximo %2. Leia o brinco de novo.")
                           .arg(rfid.size())
                           .arg(longestTag));
        co_return RecordOutcome::BadTag;
    }
    // What is wrong with the weight, if anything.
    const auto weightProblem = [this]() -> std::optional<QString> {
        // Blank, unreadable, zero, negative and non-finite weights get the same request for a
        // weight; one above the limit gets its own message, and the limit itself passes.
        const std::optional<double> weight = weightKg();
        if (!weight || !std::isfinite(*weight) || *weight <= 0)
            return QStringLiteral("Informe o peso (kg).");
        if (*weight > kMaxWeightKg) {
            const QString most = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(int(kMaxWeightKg));
            return QStringLiteral("Peso acima de %1 kg: confira o peso digitado.").arg(most);
        }
        return std::nullopt;
    };
    // An identifier still being looked up names the animal to record, and
    // its answer may bring the weight (the scale's reading): the weight is
    // judged once the answer is in.
    const bool awaitsAnimal = m_lookupTimer.isActive() || isLookingUp();
    if (!awaitsAnimal) {
        if (const std::optional<QString> problem = weightProblem()) {
            Q_EMIT message(*problem);
            co_return RecordOutcome::NoWeight;
        }
    }
    // From here until the end scheduleLookup() does nothing and takeScan() sets tags aside. Each
    // way out below has to lift this again, unless the page is gone.
    m_saving = true;
    Q_EMIT changed();

    QPointer<ChuteWorkState> self(this);
    if (awaitsAnimal) {
        // A pause not over yet is cut short.
        if (m_lookupTimer.isActive()) {
            m_lookupTimer.stop();
            // Runs up to its first wait before returning, so the check below already sees it as
            // running.
            lookup(m_pendingTrigger);
        }
        if (isLookingUp()) {
            // The server is waited for a few seconds at most; then what the
            // local copy found decides.
            Q_EMIT message(QStringLiteral("Aguardando o servidor identificar o animal…"));
            m_lookupWaitTimer.start();
            // Suspends until resumeLookupWaiters() finds no lookup running, either because the
            // answers came or because the wait timer settled them.
            LookupsSettled settled{this};
            co_await settled;
            if (!self)
                co_return RecordOutcome::Refused;
            // Otherwise it could fire later and cut short a lookup that belongs to the next
            // animal.
            m_lookupWaitTimer.stop();
        }
        if (const std::optional<QString> problem = weightProblem()) {
            Q_EMIT message(*problem);
            m_saving = false;
            // Nothing is recorded, so a tag scanned during the wait is identified now instead of
            // being left for a later record.
            const std::optional<QString> scan = std::exchange(m_pendingScan, std::nullopt);
            Q_EMIT changed();
            if (scan)
                identifyByTag(*scan);
            co_return RecordOutcome::NoWeight;
        }
    }
    // Both paths here have just found the weight valid, with no wait in between, so it holds a
    // value.
    const double kg = *weightKg();
    // Read before the record is awaited, since the status on the page can change meanwhile.
    const bool identified = m_lookupStatus != kNotIdentified;
    ChuteRecordInput input = recordInput(kg);
    std::optional<QString> failure;
    QString mode;
    bool behindItsAnimal = false;
    try {
        const std::shared_ptr<BreteRepository> repository = m_services.repository();
        // Held here until the record ends.
        Json made;
        // `made` receives the record as it was sent. It is kept in m_madeRecords so that the
        // reload below can name the animal, and can list the record while it still waits in the
        // queue.
        mode = co_await repository->recordWeight(std::move(input), &made, &behindItsAnimal);
        if (self)
            m_madeRecords.append(std::move(made));
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return RecordOutcome::Refused;
    if (!failure) {
        // A result other than kOnline means the record waits in the local queue; `behindItsAnimal`
        // then selects the message saying it follows a pending change to the same animal.
        const bool online = mode == BreteRepository::kOnline;
        QString said;
        if (online)
            said = QStringLiteral("Registrado no servidor (") + shortestDecimalComma(kg) + QStringLiteral(" kg).");
        else if (behindItsAnimal)
            said = QStringLiteral("Enfileirado atrás da alteração pendente do animal (") + shortestDecimalComma(kg)
                   + QStringLiteral(" kg). Sincronize depois.");
        else
            said = QStringLiteral("Enfileirado offline (") + shortestDecimalComma(kg)
                   + QStringLiteral(" kg). Sincronize depois.");
        if (!identified)
            said += QStringLiteral(" O animal ainda não foi identificado pelo servidor.");
        Q_EMIT message(said);
        // Reloaded while still saving and before the page is cleared, so the new record is listed
        // when the page turns to the next animal.
        co_await loadSessionAnimals();
        if (!self)
            co_return RecordOutcome::Refused;
        clearAnimal(online ? QStringLiteral("OK online") : QStringLiteral("Na fila de sync"));
    } else {
        // The page is not cleared, so the operator can try again with the same entries.
        Q_EMIT message(*failure);
    }
    m_saving = false;
    // A tag read while the record was under way is the next animal; after a
    // failure the animal recorded stays on the page, to be recorded again.
    const std::optional<QString> scan = std::exchange(m_pendingScan, std::nullopt);
    // The scan was taken out of m_pendingScan in either case, so one dropped after a failure does
    // not resurface with a later record.
    Q_EMIT changed();
    if (scan && !failure)
        identifyByTag(*scan);
    co_return failure ? RecordOutcome::Failed : RecordOutcome::Saved;
}

// Empties the page for the next animal, including what the operator typed and the chosen vaccines,
// which releaseAnimal() keeps. The status becomes `keepStatus` when given, so the result of the
// last record stays readable.
void ChuteWorkState::clearAnimal(const std::optional<QString> &keepStatus)
{
    m_lookupTimer.stop();
    // A run of keys under way no longer finds what it began on.
    m_beforeKeyRun.reset();
    m_beforeStretch.reset();
    // An answer still on its way would otherwise fill the emptied page.
    ++m_lookupSeq;
    for (QString &text : m_fields)
        text.clear();
    m_fromAnimal.reset();
    m_weightTyped = false;
    m_weightFromScale = false;
    m_selectedVaccines.clear();
    m_secondEarOpen = false;
    m_foundUid.reset();
    m_localCattle.reset();
    m_onlineLookup.reset();
    m_lookupStatus = keepStatus.value_or(kNewAnimal);
    resetDetails();
    m_recordIndex = -1;
    m_chartKg.clear();
    m_chartLabels.clear();
    Q_EMIT changed();
}

void ChuteWorkState::prevAnimal()
{
    // By sequence (or time), whatever order the records came in.
    const QList<qsizetype> order = newestFirst(m_sessionRecords);
    // With the order 2, 0, 1 and no record shown, the first step loads record 2, the next record 0
    // and then record 1; a further step goes past the end and leaves the page as it is.
    const qsizetype next = m_recordIndex < 0 ? 0 : order.indexOf(qsizetype(m_recordIndex)) + 1;
    if (next < order.size())
        loadFromSessionRecord(int(order.at(next)));
}

void ChuteWorkState::loadFromSessionRecord(int index)
{
    if (index < 0 || index >= m_sessionRecords.size())
        return;
    const Json record = m_sessionRecords.at(index);
    const QString uid = recordText(record, u"uid");
    const QString tag = recordText(record, u"tag");
    const QString weight = recordText(record, u"weight");
    QString sex = chuteTextOf(record, "sex");
    // The record's own sex counts first, then its animal's, then the default.
    if (jsonMember(record, "sex").is_null()) {
        const std::optional<Json> animal = recordCattle(record);
        sex = animal && !jsonMember(*animal, "sex").is_null() ? chuteTextOf(*animal, "sex") : kDefaultSex;
    }
    // recordText() gives the weight with a decimal comma, which this reads back: "350,50" becomes
    // 350.5 and is shown in the box as "350,5".
    const std::optional<double> kg = parseTypedWeight(weight);
    // The record is a fill: a lookup still on its way is not applied over
    // it, and what the animal shown before brought goes with that animal
    // (what the operator entered stays).
    m_lookupTimer.stop();
    ++m_lookupSeq;
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fromAnimal.test(i))
            m_fields[i].clear();
    }
    m_fromAnimal.reset();
    // Set after the old animal's texts are cleared and kept by the lookup below, so prevAnimal()
    // can go on from here.
    m_recordIndex = index;
    // Cleared even when typed, because the record names another animal; without a UID in the
    // record the box stays blank.
    fieldRef(ChuteField::Uid).clear();
    fillFromAnimal(ChuteField::Uid, uid == kDash ? QString() : uid);
    if (tag != kDash)
        fillFromAnimal(visualTagEar() == VisualTagEar::Right ? ChuteField::TagRight : ChuteField::TagLeft, tag);
    // The weight in the box's one form, as a lookup writes it.
    fieldRef(ChuteField::Weight).clear();
    fillFromAnimal(ChuteField::Weight, kg ? weightBoxText(*kg) : weight == kDash ? QString() : weight);
    if (sex == QLatin1StringView("M") || sex == QLatin1StringView("F"))
        m_sex = sex;
    // With no UID there is nothing to announce as found, and the lookup at the end is not run.
    if (uid == kDash) {
        m_lookupStatus.reset();
    } else {
        m_lookupStatus = foundStatus(uid);
        m_foundUid = uid;
    }
    if (kg) {
        // A single point without a label stands in until the lookup brings the animal's history.
        m_chartKg = {*kg};
        m_chartLabels.clear();
    }
    Q_EMIT changed();
    // The lookup completes the rest; the tile keeps its place.
    if (uid != kDash)
        runLookup(LookupTrigger::All, true);
}

// Closes the session through the repository; true when that succeeded. A failure is told in a
// message, while a read-only page or one closed meanwhile gives false without a word.
QCoro::Task<bool> ChuteWorkState::completeSession()
{
    if (m_readOnly)
        co_return false;
    QPointer<ChuteWorkState> self(this);
    const QString sessionId = m_sessionId;
    std::optional<QString> failure;
    try {
        const std::shared_ptr<BreteRepository> repository = m_services.repository();
        co_await repository->completeSession(sessionId);
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self)
        co_return false;
    if (failure)
        Q_EMIT message(*failure);
    co_return !failure;
}

} // namespace bovira::brete
