#pragma once

#include "data/db/row_sequence.h"
#include "data/db/tables/saved_reports.h"
#include "util/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace bovira::db {
class AppDatabase;
template <typename T>
class LiveQuery;
} // namespace bovira::db

namespace bovira::reports {

// Previews the herd declaration of a farm and keeps saved reports in the
// local database. Saved reports never leave this computer: nothing is
// queued. Made with std::make_shared: a write under way holds its
// repository, and so its database, until it ends.
class ReportsRepository : public std::enable_shared_from_this<ReportsRepository>
{
public:
    static constexpr qsizetype kMaxNameLength = 200; // UTF-16 code units

    explicit ReportsRepository(std::shared_ptr<db::AppDatabase> database);

    // The declaration of the farm's active animals on the local date of
    // `reference`. StateError when the farm is not stored.
    Json previewOeda(const QString &farmId, const QDateTime &reference) const;

    // Stores the payload as a new saved report of the farm and gives the
    // stored row. The reference date is the payload's "reference_date" when
    // it holds one, else the local date of `reference`; a blank name becomes
    // defaultOedaReportName, and a name is cut to kMaxNameLength without
    // splitting a character. StateError when the farm is not stored or the
    // row cannot be read back.
    QCoro::Task<db::SavedReportRow> saveOeda(QString author, QString farmId, QString name, Json payload,
                                             QDateTime reference);

    std::optional<db::SavedReportRow> get(const QString &reportId) const;

    // Every saved report of every farm, newest first, now and after each change.
    db::LiveQuery<db::RowSequence<db::SavedReportRow>> *watchSaved(QObject *parent) const;

    // Deletes the report for good; nothing when there is none.
    QCoro::Task<> remove(QString reportId);

    // The stored payload; an empty object when it is not a JSON object.
    static Json decodePayload(const db::SavedReportRow &report);

private:
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira::reports
