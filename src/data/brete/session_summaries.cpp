/*
 * Shapes chute sessions into JSON summaries and derives from them the texts and lists to show.
 * Database rows pass through sessionSummaryOf; the other session functions look only at JSON keys,
 * by way of jsonMember and jsonValueText, so missing or oddly typed values still give a text. A
 * farm name is sought first in the summary itself, then in the local farm list. LastChuteSession
 * stands apart: it packs three texts into one preference, and read and write must agree on the
 * order of the pieces.
 */
#include "data/brete/session_summaries.h"

#include "data/brete/separation_values.h"
#include "data/settings/app_preferences.h"
#include "util/text.h"
#include "util/iso_datetime.h"

#include <QSettings>
#include <QVariant>

#include <algorithm>

namespace bovira::brete {

namespace {

} // namespace

Json sessionSummaryOf(const db::ChuteSessionRow &row)
{
    Json summary = Json::object();
    summary["id"] = utf8(row.id);
    summary["name"] = utf8(row.name);
    summary["status"] = utf8(row.status);
    summary["record_count"] = row.recordCount;
    summary["farm"] = utf8(row.farmId);
    // A session without a start still gets the key, as null; summaryText reads that as empty,
    // which recentSessions sorts last.
    if (row.startedAt)
        summary["started_at"] = utf8(formatIsoUtcMillis(*row.startedAt));
    else
        summary["started_at"] = nullptr;
    return summary;
}

QList<Json> sessionSummariesOf(const QList<db::ChuteSessionRow> &rows)
{
    QList<Json> summaries;
    summaries.reserve(rows.size());
    for (const db::ChuteSessionRow &row : rows)
        summaries.append(sessionSummaryOf(row));
    return summaries;
}

QString summaryText(const Json &session, const char *key)
{
    const Json &value = jsonMember(session, key);
    // Null is caught first because jsonValueText would turn it into the text "null".
    return value.is_null() ? QString() : jsonValueText(value);
}

QString sessionStatusLabel(const Json &session)
{
    const QString status = summaryText(session, "status");
    if (status.isEmpty())
        return QStringLiteral("—");
    if (status == QLatin1StringView("active"))
        return QStringLiteral("Ativa");
    if (status == QLatin1StringView("completed"))
        return QStringLiteral("Concluída");
    return status;
}

QString summaryRecordCount(const Json &session)
{
    const Json &value = jsonMember(session, "record_count");
    return value.is_null() ? QStringLiteral("0") : jsonValueText(value);
}

QList<Json> activeSessions(const QList<Json> &sessions)
{
    QList<Json> active;
    for (const Json &session : sessions) {
        if (summaryText(session, "status") == QLatin1StringView("active"))
            active.append(session);
    }
    return active;
}

QList<Json> recentSessions(const QList<Json> &sessions, int limit)
{
    // Sorts start texts paired with list places, so that only the chosen summaries are copied.
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(sessions.size());
    for (qsizetype i = 0; i < sessions.size(); ++i)
        order.append({summaryText(sessions.at(i), "started_at"), i});
    // The starts are compared as texts, not as instants, so the order follows time as long as they
    // share one ISO form and offset. The empty text is smaller than any other and ends up last.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Json> recent;
    // A limit of 0 or less gives an empty list, one beyond the size gives all.
    for (qsizetype i = 0; i < order.size() && i < limit; ++i)
        recent.append(sessions.at(order.at(i).second));
    return recent;
}

QString sessionFarmId(const Json &session)
{
    const Json &farm = jsonMember(session, "farm");
    // A map without an "id" gives the empty text, which farmNameOf shows as a dash.
    if (farm.is_object())
        return summaryText(farm, "id");
    return farm.is_null() ? QString() : jsonValueText(farm);
}

QString farmNameOf(const QString &farmId, const QList<db::FarmRow> &farms)
{
    if (farmId.isEmpty())
        return kDash;
    for (const db::FarmRow &farm : farms) {
        if (farm.id == farmId)
            return farm.name;
    }
    return farmId;
}

QString sessionFarmName(const Json &session, const QList<db::FarmRow> &farms)
{
    const Json &farm = jsonMember(session, "farm");
    // A map whose name is absent or null is not the end: its id is still looked up among the local
    // farms.
    if (farm.is_object() && !jsonMember(farm, "name").is_null())
        return summaryText(farm, "name");
    return farmNameOf(sessionFarmId(session), farms);
}

QString formatSessionStart(const Json &session)
{
    const QString text = summaryText(session, "started_at");
    if (text.isEmpty())
        return kDash;
    // The conversion to local time can change the day: 01:30 UTC is shown as 22:30 of the day
    // before where clocks run three hours behind.
    if (const std::optional<QDateTime> at = parseIso8601(text))
        return at->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return text;
}

QString defaultSessionName(const QDate &localDate)
{
    return QStringLiteral("Brete %1/%2").arg(localDate.day()).arg(localDate.month());
}

void LastChuteSession::read(QSettings &settings)
{
    const QString stored = settings.value(QString(Key)).toString();
    if (stored.isEmpty()) {
        id.reset();
        name.reset();
        farmId.reset();
        return;
    }
    // Empty pieces are kept, so a value written with an empty farm id ends in "|" and reads back
    // as an empty farmId, not as none.
    const QStringList pieces = stored.split(QLatin1Char('|'));
    if (pieces.size() < 2)
        return;
    id = pieces.at(0);
    name = pieces.at(1);
    farmId = pieces.size() >= 3 ? std::optional<QString>(pieces.at(2)) : std::nullopt;
}

void LastChuteSession::write(QSettings &settings, const QString &farmId, const QString &sessionId,
                             const QString &name)
{
    writePreference(settings, Key, QString(sessionId + QLatin1Char('|') + name + QLatin1Char('|') + farmId));
}

} // namespace bovira::brete
