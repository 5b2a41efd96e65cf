// libFuzzer target for the sync pull: any bytes as one farm's answer to
// "/sync/pull/", decoded as the API client decodes a body and written by
// SyncRepository::applyPull into an in-memory database. The rows of one input
// are rolled back before the next, so every input meets the same local state:
// a farm, two animals and queued changes for some of the ids the seeds use,
// which reach the conflict and the keep-the-local-row paths.
#include "fuzz_check.h"
#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/app_database.h"
#include "data/db/queue_contract.h"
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

void checkResult(const Json &answer, const sync::SyncResult &result)
{
    const auto cattle = answer.find("cattle");
    qsizetype objects = 0;
    if (cattle != answer.end() && cattle->is_array()) {
        for (const Json &element : *cattle)
            objects += element.is_object() ? 1 : 0;
    }
    check(result.pulled == objects, "every animal object counts as pulled");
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
    // As the API client decodes a body, then the checks pullFarm makes
    // before it writes anything.
    const Json answer = Json::parse(data, data + size, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        return 0;
    try {
        fixture->database->transaction([&] {
            try {
                checkResult(answer, fixture->repository->applyPull(answer));
            } catch (const sync::SyncException &error) {
                check(!error.message().isEmpty(), "a refusal says why");
            }
            throw Undo{};
        });
    } catch (const Undo &) {
    }
    check(!fixture->database->inTransaction(), "the input's rows are rolled back");
    return 0;
}
