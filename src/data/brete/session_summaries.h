#pragma once

#include "data/db/tables/chute_tables.h"
#include "data/db/tables/farms.h"
#include "util/json.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

class QSettings;

// The chute start page's view of the sessions: one summary form for server
// and local sessions, the lists it shows, and the remembered last session.
namespace bovira::brete {

// A session as the start page handles it, with the keys "id", "name",
// "status", "record_count", "farm" (the farm id, or the server's map with
// "id" and "name") and "started_at" (ISO-8601 text). Server sessions are
// used as they come.
Json sessionSummaryOf(const db::ChuteSessionRow &row);
QList<Json> sessionSummariesOf(const QList<db::ChuteSessionRow> &rows);

// The summaries whose "status" is "active", in list order.
QList<Json> activeSessions(const QList<Json> &sessions);
// The `limit` summaries with the greatest "started_at" texts (a missing
// start sorts last), latest first; equal starts keep their list order.
inline constexpr int kRecentSessions = 20;
QList<Json> recentSessions(const QList<Json> &sessions, int limit = kRecentSessions);

// The farm id of a session: "farm"'s "id" when it is a map, else "farm" as
// text; empty when absent.
QString sessionFarmId(const Json &session);
// The farm's name: "farm"'s "name" when it is a map that has one, else the
// name of the local farm with the session's farm id; "—" without an id and
// the id itself when no local farm has it.
QString sessionFarmName(const Json &session, const QList<db::FarmRow> &farms);
QString farmNameOf(const QString &farmId, const QList<db::FarmRow> &farms);
// "started_at" for people: "—" when missing or empty, "dd/MM/yyyy HH:mm" in
// local time when it reads as an ISO-8601 date-time, else the text itself.
QString formatSessionStart(const Json &session);
// The text of a summary's key; empty when absent or null.
QString summaryText(const Json &session, const char *key);
// "record_count" as text, 0 when absent.
QString summaryRecordCount(const Json &session);
// A session's "status" for people: "Ativa", "Concluída"; "—" when absent;
// any other code as it is.
QString sessionStatusLabel(const Json &session);

// The name the start page proposes for a new session: "Brete " with the day
// and the month number, without leading zeros ("Brete 5/3").
QString defaultSessionName(const QDate &localDate);

// The chute session opened last, kept in the preference store under
// "bovira_brete_last_session" as id + "|" + name + "|" + farm id.
struct LastChuteSession
{
    static constexpr QLatin1StringView Key{"bovira_brete_last_session"};

    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> farmId;

    // Reads the stored value over what `this` holds: a missing or empty value
    // clears all three; a value of fewer than two pieces leaves them as they
    // are; otherwise id and name are the first two pieces and the farm id the
    // third, or none.
    void read(QSettings &settings);
    // Writes the value and flushes the store (StateError when it cannot).
    static void write(QSettings &settings, const QString &farmId, const QString &sessionId, const QString &name);
};

} // namespace bovira::brete
