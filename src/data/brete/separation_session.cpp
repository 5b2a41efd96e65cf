/*
 * Holds one session's separation settings while they are edited and saves them after a short wait.
 * load fills the state once, and until then the editing methods return without effect. An edit
 * changes the state, emits changed() where the display is affected, and starts the timer of its
 * kind; the timer, or flush, then starts the save. The repository is asked for anew at each save,
 * and a save that cannot get one is left out.
 */
#include "data/brete/separation_session.h"

#include "data/brete/brete_repository.h"
#include "data/brete/separation_edits.h"

#include <QPointer>

#include <exception>

namespace bovira::brete {

namespace {

// Runs a save to its end without waiting for it; its failure is dropped
// (the repository already keeps what it could store).
QCoro::Task<> runQuietly(std::function<QCoro::Task<>()> save)
{
    try {
        co_await save();
    } catch (const std::exception &) {
    }
}

} // namespace

SeparationSession::SeparationSession(RepositoryProvider repository, QString sessionId, QObject *parent)
    : QObject(parent)
    , m_repository(std::move(repository))
    , m_sessionId(std::move(sessionId))
{
    // Single shot, so one wait leads to one save.
    for (Timer *timer : {&m_sepSaveTimer, &m_rulesSaveTimer}) {
        timer->setSingleShot(true);
        timer->setInterval(kSaveDelay);
    }
    connect(&m_sepSaveTimer, &Timer::timeout, this, &SeparationSession::saveSeparationsNow);
    connect(&m_rulesSaveTimer, &Timer::timeout, this, &SeparationSession::saveRulesNow);
}

SeparationSession::~SeparationSession()
{
    // Runs while the members still exist; both saves read the state and the session id.
    flush();
}

void SeparationSession::setSaveDelay(std::chrono::milliseconds delay)
{
    m_sepSaveTimer.setInterval(delay);
    m_rulesSaveTimer.setInterval(delay);
}

QCoro::Task<> SeparationSession::load()
{
    // A second call returns at once, even while the first is still reading, so finished reading is
    // told by loaded() and not by the end of that call.
    if (m_loaded || m_loading)
        co_return;
    m_loading = true;
    QPointer<SeparationSession> self(this);
    std::optional<SessionSepState> stored;
    try {
        const std::shared_ptr<BreteRepository> repository = m_repository();
        if (repository)
            stored = co_await repository->loadSeparations(m_sessionId);
    } catch (const std::exception &) {
        // The defaults stay.
    }
    // The session may have been destroyed while the read was suspended; no member may be touched
    // before this check.
    if (!self)
        co_return;
    if (stored)
        m_state = std::move(*stored);
    m_activeN = m_state.separations.isEmpty() ? 1 : m_state.separations.first().n;
    m_loading = false;
    // Set before the signals, so that a listener can already edit.
    m_loaded = true;
    Q_EMIT loaded();
    Q_EMIT changed();
}

void SeparationSession::toggleMode()
{
    if (!m_loaded)
        return;
    m_sepMode = !m_sepMode;
    if (m_sepMode) {
        // Ensures that first() below has a group to return. These default groups are not saved by
        // themselves, but go out with the next save of the groups.
        if (m_state.separations.isEmpty())
            m_state.separations = SessionSepState::defaultSepGroups();
        m_activeN = m_state.separations.first().n;
    }
    Q_EMIT changed();
}

void SeparationSession::setActiveN(int n)
{
    if (!m_loaded || n == m_activeN)
        return;
    // The active number is not part of the stored state, so no save is scheduled.
    m_activeN = n;
    Q_EMIT changed();
}

void SeparationSession::setGroupColor(int n, const QString &color)
{
    if (!m_loaded)
        return;
    for (SepGroup &group : m_state.separations) {
        if (group.n != n)
            continue;
        group.color = color;
        Q_EMIT changed();
        scheduleSepSave();
        // Only the first group with this number is coloured; an unknown number causes neither a
        // signal nor a save.
        return;
    }
}

void SeparationSession::addGroup()
{
    if (!m_loaded)
        return;
    const std::optional<int> n = addSepGroup(m_state);
    if (!n)
        return;
    m_activeN = *n;
    Q_EMIT changed();
    scheduleSepSave();
}

void SeparationSession::assignToActive(const QString &animalId)
{
    if (!m_loaded || !m_sepMode)
        return;
    // False for an empty id, such as recordAnimalId gives for a row without an animal.
    if (!toggleAssignment(m_state, animalId, m_activeN))
        return;
    Q_EMIT changed();
    scheduleSepSave();
}

std::optional<SepGroup> SeparationSession::groupOf(const QString &animalId) const
{
    return sepByN(m_state, cattleSepN(m_state, animalId));
}

// The pointer leads into the live state, so an edit through it counts at once for immHits. It is
// saved only after the caller calls rulesEdited.
ImmConfig *SeparationSession::editableRules()
{
    return m_loaded ? &m_state.immediate : nullptr;
}

void SeparationSession::rulesEdited(bool redraw)
{
    if (!m_loaded)
        return;
    m_rulesSaveTimer.start();
    if (redraw)
        Q_EMIT changed();
}

QList<ImmHit> SeparationSession::immHits(const ImmAnimalValues &values) const
{
    return evaluateImmediate(m_state.immediate, values);
}

void SeparationSession::flush()
{
    // Stopping the timer first prevents a second save of the same change when the wait would have
    // ended.
    if (m_sepSaveTimer.isActive()) {
        m_sepSaveTimer.stop();
        saveSeparationsNow();
    }
    if (m_rulesSaveTimer.isActive()) {
        m_rulesSaveTimer.stop();
        saveRulesNow();
    }
}

void SeparationSession::scheduleSepSave()
{
    m_sepSaveTimer.start();
}

// The saves run from timers and from the destructor, where an exception must not escape, so a
// failing provider is turned into null.
std::shared_ptr<BreteRepository> SeparationSession::repositoryOrNone() const
{
    try {
        return m_repository();
    } catch (const std::exception &) {
        return nullptr;
    }
}

void SeparationSession::saveSeparationsNow()
{
    const std::shared_ptr<BreteRepository> repository = repositoryOrNone();
    if (!repository)
        return;
    // The repository normalises the groups of this very state, stores the
    // whole state at once and then posts a copy of it.
    const QString sessionId = m_sessionId;
    SessionSepState &state = m_state;
    runQuietly([repository, sessionId, &state]() { return repository->saveSeparations(sessionId, state); });
}

void SeparationSession::saveRulesNow()
{
    const std::shared_ptr<BreteRepository> repository = repositoryOrNone();
    if (!repository)
        return;
    const QString sessionId = m_sessionId;
    // A copy, so rules edited while the save is under way do not alter what is being written.
    const ImmConfig config = m_state.immediate;
    runQuietly([repository, sessionId, config]() { return repository->saveImmediateSeparation(sessionId, config); });
}

} // namespace bovira::brete
