/*
 * Builds herd declarations from the local database and keeps saved ones as rows that hold the JSON
 * as text. A preview only reads, while saving and removing first wait for the database's write
 * lock. saveOeda looks up the farm, writes the row and reads it back in one transaction, so its
 * caller gets the row as stored. The payload is stored as handed in, not rebuilt from the animals,
 * and decodePayload parses that text again.
 */
#include "data/reports/reports_repository.h"

#include "data/db/app_database.h"
#include "data/reports/herd_declaration.h"
#include "util/calendar_date.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/text.h"

#include <QUuid>

namespace bovira::reports {

namespace {

// Turns a missing farm into a StateError; in saveOeda the throw comes before the upsert, so no
// report is written.
db::FarmRow storedFarm(db::AppDatabase &database, const QString &farmId)
{
    std::optional<db::FarmRow> farm = database.getFarm(farmId);
    if (!farm)
        throw StateError(QStringLiteral("Fazenda não encontrada localmente."));
    return std::move(*farm);
}

QString referenceTextOf(const Json &payload, const QDateTime &reference)
{
    if (payload.is_object()) {
        const auto stored = payload.find("reference_date");
        // A null "reference_date" counts as absent and falls through to the date of `reference`.
        if (stored != payload.end() && !stored->is_null())
            return jsonText(*stored);
    }
    // Converted to local time before the date is taken: 01:30 UTC on 10 May is still 9 May at
    // UTC-3.
    return formatIsoDate(reference.toLocalTime().date());
}

QString reportNameOf(const QString &given, const QString &farmName, const QString &referenceText)
{
    QString name = given.trimmed();
    if (name.isEmpty())
        name = defaultOedaReportName(farmName, referenceText);
    // The cut also covers the default name, which grows with the farm's name.
    return leftCodeUnits(name, ReportsRepository::kMaxNameLength);
}

} // namespace

ReportsRepository::ReportsRepository(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

Json ReportsRepository::previewOeda(const QString &farmId, const QDateTime &reference) const
{
    const db::FarmRow farm = storedFarm(*m_database, farmId);
    return buildOedaHerdDeclaration(m_database->listActiveCattle(farm.id), farm, reference);
}

QCoro::Task<db::SavedReportRow> ReportsRepository::saveOeda(QString author, QString farmId, QString name,
                                                            Json payload, QDateTime reference)
{
    const std::shared_ptr<ReportsRepository> keep = shared_from_this(); // alive to the end
    // A pull may be writing in slices: wait for its commit.
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    const db::SavedReportRow stored = m_database->transaction([&] {
        // Looked up after the wait for the lock, so a farm deleted meanwhile is noticed.
        const db::FarmRow farm = storedFarm(*m_database, farmId);
        const QString referenceText = referenceTextOf(payload, reference);
        // Each save draws a new UUID, so saving the same payload twice gives two reports.
        const db::SavedReportsCompanion row{
            .id = QUuid::createUuid().toString(QUuid::WithoutBraces),
            .farmId = farm.id,
            .farmName = farm.name,
            .name = reportNameOf(name, farm.name, referenceText),
            .reportType = QString::fromLatin1(kOedaReportType),
            .referenceDate = referenceText,
            .payloadJson = QString::fromStdString(payload.dump()),
            .createdBy = author,
            .createdAt = Clock::current().nowUtc(),
        };
        m_database->upsertSavedReport(row);
        std::optional<db::SavedReportRow> readBack = m_database->getSavedReport(row.id.value());
        if (!readBack)
            throw StateError(QStringLiteral("Falha ao gravar relatório."));
        return std::move(*readBack);
    });
    co_return stored;
}

std::optional<db::SavedReportRow> ReportsRepository::get(const QString &reportId) const
{
    return m_database->getSavedReport(reportId);
}

db::LiveQuery<db::RowSequence<db::SavedReportRow>> *ReportsRepository::watchSaved(QObject *parent) const
{
    return m_database->watchSavedReports(parent);
}

QCoro::Task<> ReportsRepository::remove(QString reportId)
{
    const std::shared_ptr<ReportsRepository> keep = shared_from_this(); // alive to the end
    const AsyncMutex::Guard writing = co_await m_database->writeLock();
    m_database->deleteSavedReport(reportId);
}

Json ReportsRepository::decodePayload(const db::SavedReportRow &report)
{
    const std::string text = report.payloadJson.toStdString();
    // With exceptions off, unreadable text gives a discarded value, which is not an object; so
    // broken text and a valid array such as [1] both end as {}.
    Json payload = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!payload.is_object())
        return Json::object();
    return payload;
}

} // namespace bovira::reports
