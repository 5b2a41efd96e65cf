// libFuzzer target for the sync pull: any bytes as one farm's answer to
// "/sync/pull/", read as the pull reads them (PullAnswer, member by member,
// never decoded whole) and written by SyncRepository::applyPull into an
// in-memory database. The reading must agree with a parse of the whole text
// (parseOutsideJson, as the API client decodes a body): a text the parser
// refuses is never read as an answer, and one it takes gives the same members
// and rows. The rows of one input are rolled back before the next, so every
// input meets the same local state: a farm, two animals and queued changes
// for some of the ids the seeds use, which reach the conflict and the
// keep-the-local-row paths.
#include "fuzz_check.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
#include "data/sync/pull_answer.h"
#include "data/sync/sync_repository.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace bovira;

namespace {

// The pull never reads a secret: an empty store.
class NoSecrets final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<> write(QString, QString) override { co_return; }
    QCoro::Task<> remove(QString) override { co_return; }
};

// Thrown at the end of every input to roll its rows back.
struct Undo
{
};

struct Fixture
{
    NoSecrets secrets;
    QSettings preferences{QStringLiteral("/nonexistent/bovira-fuzz.ini"), QSettings::IniFormat};
    TokenStore tokens{secrets, preferences};
    std::shared_ptr<api::ApiClient> api = std::make_shared<api::ApiClient>(
        tokens, [] {}, api::ApiConfig{QUrl(QStringLiteral("http://127.0.0.1:9/api/v1"))});
    std::shared_ptr<db::AppDatabase> database =
        std::make_shared<db::AppDatabase>([] { return QStringLiteral(":memory:"); });
    std::shared_ptr<sync::SyncRepository> repository = std::make_shared<sync::SyncRepository>(api, database);

    Fixture()
    {
        namespace entity = queue::entity;
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1714521600, Qt::UTC); // 2024-05-01
        database->upsertFarm(db::FarmsCompanion{.id = "F", .name = "Fazenda"});
        database->upsertCattle(db::CattleCompanion{.id = "c1", .farmId = "F", .uid = "1", .currentPaddockId = std::optional<QString>("p1"),
                                                   .updatedAt = std::optional(at)});
        database->upsertCattle(db::CattleCompanion{.id = "c2", .farmId = "F", .uid = "2"});
        const Json payload = Json::object();
        database->enqueue(at, entity::kCattle, "c1", QStringLiteral("F"), queue::op::kUpdate, payload);
        database->enqueue(at, entity::kCattle, "c2", QStringLiteral("F"), queue::op::kUpdate, payload);
        for (const QLatin1String kind :
             {entity::kModule, entity::kPaddock, entity::kMapFeature, entity::kFarmVaccine, entity::kFeedProduct,
              entity::kLotSupplementProgram, entity::kFeedSupplyEvent, entity::kFarmSeasonConfig,
              entity::kFarmCostParams, entity::kFarmExpense, entity::kLivestockTransaction})
            database->enqueue(at, kind, "q1", QStringLiteral("F"), queue::op::kUpdate, payload);
    }
};

Fixture *fixture = nullptr;

using sync::PullAnswer;

// What the reader makes of the bytes against what the parser makes of them.
void checkReading(const Json &parsed, const PullAnswer &answer)
{
    const bool object = answer.shape() == PullAnswer::Shape::Object;
    if (parsed.is_discarded()) {
        check(!object || !answer.rowsDecode(), "a text the parser refuses is never read as an answer");
        return;
    }
    if (!parsed.is_object()) {
        check(answer.shape() == (parsed.is_null() ? PullAnswer::Shape::Null : PullAnswer::Shape::NotObject),
              "a value that is no object reads as what it is");
        return;
    }
    check(object && answer.rowsDecode(), "a text the parser takes is read as an answer");
    for (const auto &[key, value] : parsed.items())
        check(answer.member(key) == value, "every member reads as the parser has it");
    for (const std::string_view name : sync::kPullRowArrays) {
        const PullAnswer::Rows rows = answer.rows(name);
        const auto found = parsed.find(std::string(name));
        qsizetype expected = 0;
        if (found != parsed.end() && found->is_array()) {
            for (const Json &element : *found) {
                if (!element.is_object())
                    continue;
                check(expected < rows.size() && rows.at(expected) == element,
                      "the rows are the array's objects, in order");
                ++expected;
            }
        }
        check(rows.size() == expected, "no row but the array's objects");
    }
}

void checkResult(const PullAnswer &answer, const sync::SyncResult &result)
{
    check(result.pulled == answer.rows("cattle").size(), "every animal object counts as pulled");
    check(result.conflicts >= 0 && result.conflicts <= result.pulled, "conflicts only among the pulled animals");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    static Fixture instance;
    fixture = &instance;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const Json parsed = parseOutsideJson(std::string_view(text.constData(), size));
    const PullAnswer answer(text, sync::kPullRowArrays);
    checkReading(parsed, answer);
    // The checks pullFarm makes before it writes anything; then the writes,
    // which decode the rows as they go.
    if (answer.shape() != PullAnswer::Shape::Object)
        return 0;
    try {
        fixture->database->transaction([&] {
            try {
                checkResult(answer, fixture->repository->applyPull(answer));
                check(answer.rowsDecode(), "an answer whose rows do not decode is not written whole");
            } catch (const sync::SyncException &error) {
                check(!error.message().isEmpty(), "a refusal says why");
            } catch (const PullAnswer::NotJson &) {
                check(!answer.rowsDecode() && parsed.is_discarded(), "only a row that is no JSON fails as such");
            }
            throw Undo{};
        });
    } catch (const Undo &) {
    }
    check(!fixture->database->inTransaction(), "the input's rows are rolled back");
    return 0;
}
