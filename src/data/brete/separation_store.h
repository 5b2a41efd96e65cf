#pragma once

#include "data/brete/separation_types.h"

#include <QString>

class QSettings;

namespace bovira::brete {

// Each chute session's separation settings in the user's preference store:
// one entry per session under "brete_sep_v1_" + the session id, holding the
// JSON text of SessionSepState::toJson. Entries are never removed.
class BreteSepStore
{
public:
    static constexpr QLatin1StringView KeyPrefix{"brete_sep_v1_"};
    // A stored text longer than this is not read: it cannot be a session's
    // settings, and reading it would hold up the interface.
    static constexpr qsizetype MaxStoredChars = 4 * 1024 * 1024;

    static QString key(const QString &sessionId);
    // Replaces the session's entry and flushes the store; StateError when the
    // store cannot be written.
    static void save(QSettings &settings, const QString &sessionId, const SessionSepState &state);
    // The stored state, or the default state when nothing usable is stored
    // (no entry, not a JSON object, too long). Never fails.
    static SessionSepState load(QSettings &settings, const QString &sessionId);
};

} // namespace bovira::brete
