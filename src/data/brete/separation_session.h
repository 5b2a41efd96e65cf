#pragma once

#include "data/brete/separation_rules.h"
#include "data/brete/separation_types.h"
#include "util/timer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace bovira::brete {

class BreteRepository;

// The separation settings of the chute session open on the work page: its
// groups, which animal is in which group, the immediate-separation rules,
// and the page's separation mode with its active group.
//
// Nothing can be changed until the stored settings have been read (load()),
// so that no edit is lost when they arrive. Changes are saved 400 ms after
// the last change of their kind: groups and assignments on one timer, the
// rules on another, so that neither kind of change cancels the save of the
// other. A save still waiting when the object goes (the page closes) is
// written at once. Saves report nothing; the repository keeps what it could
// store locally when the server cannot be reached.
class SeparationSession : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSaveDelay{400};

    // Read when a save runs: the services over the current database.
    using RepositoryProvider = std::function<std::shared_ptr<BreteRepository>()>;

    SeparationSession(RepositoryProvider repository, QString sessionId, QObject *parent = nullptr);
    // Writes the saves still waiting.
    ~SeparationSession() override;

    // The wait between the last change and its save (tests shorten it).
    void setSaveDelay(std::chrono::milliseconds delay);

    const QString &sessionId() const { return m_sessionId; }

    // Reads the session's stored settings merged with the server's; a
    // failure keeps the defaults. Either way editing is allowed afterwards.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }

    const SessionSepState &state() const { return m_state; }
    bool sepMode() const { return m_sepMode; }
    int activeN() const { return m_activeN; }

    // --- separation mode, groups and assignments (each refused before load) --
    // Switches the mode; switching on starts with the lowest group active
    // (the default groups when there are none). Saves nothing.
    void toggleMode();
    void setActiveN(int n);
    void setGroupColor(int n, const QString &color);
    // Adds the group with the smallest free number and makes it active.
    void addGroup();
    // In separation mode: the animal goes to the active group, or leaves it
    // when it is there already.
    void assignToActive(const QString &animalId);

    // The group the animal is assigned to, when that group exists.
    std::optional<SepGroup> groupOf(const QString &animalId) const;

    // --- immediate-separation rules ----------------------------------------
    // The configuration to edit in place; null before load.
    ImmConfig *editableRules();
    // After an edit of the rules: schedules their save and, with `redraw`,
    // announces the change.
    void rulesEdited(bool redraw);
    // The matching rule groups for the animal's values (none while the
    // rules are disabled).
    QList<ImmHit> immHits(const ImmAnimalValues &values) const;

    bool separationSavePending() const { return m_sepSaveTimer.isActive(); }
    bool rulesSavePending() const { return m_rulesSaveTimer.isActive(); }
    // Writes every save still waiting now.
    void flush();

Q_SIGNALS:
    // The stored settings have been read (or could not be).
    void loaded();
    // Something shown changed: mode, active group, groups, assignments or rules.
    void changed();

private:
    void scheduleSepSave();
    // The repository, or none when there is none or it cannot be had (the
    // database closed): a save is then left out.
    std::shared_ptr<BreteRepository> repositoryOrNone() const;
    void saveSeparationsNow();
    void saveRulesNow();

    RepositoryProvider m_repository;
    QString m_sessionId;
    SessionSepState m_state;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_sepMode = false;
    int m_activeN = 1;
    Timer m_sepSaveTimer;
    Timer m_rulesSaveTimer;
};

} // namespace bovira::brete
