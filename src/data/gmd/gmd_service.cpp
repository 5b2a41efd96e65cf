#include "data/gmd/gmd_service.h"

#include "data/db/app_database.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace bovira::gmd {

namespace {

// Texts are compared as the UTF-8 that SQLite hands out, so that reading
// thousands of rows makes no string per row.
using Utf8 = std::string_view;

QByteArray column(std::string_view name)
{
    return db::detail::quotedName(name);
}

std::optional<QByteArray> utf8Of(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return text->toUtf8();
}

bool sameText(const std::optional<Utf8> &stored, const std::optional<QByteArray> &wanted)
{
    if (!stored || !wanted)
        return !stored && !wanted;
    return *stored == Utf8(wanted->constData(), std::size_t(wanted->size()));
}

// The farm's active animals in storage order, as far as lots go: ids, map
// lots and paddocks (a whole cattle row is some forty columns).
class Herd
{
public:
    static Herd read(db::AppDatabase &database, const QString &farmId)
    {
        const db::Expr where =
            db::eq(db::Cattle::farmId, farmId) && db::eq(db::Cattle::status, QStringLiteral("active"));
        const QByteArray sql = "SELECT " + column(db::Cattle::id.name) + ", " + column(db::Cattle::mapLotId.name)
                               + ", " + column(db::Cattle::currentPaddockId.name) + " FROM "
                               + column(db::Cattle::schema.sqlName) + " WHERE " + where.sql + " ORDER BY rowid";
        db::Database::Lease lease(database.statement(sql));
        db::Database::bindAll(*lease, where.args);
        Herd herd;
        while (lease->step())
            herd.m_animals.push_back({herd.keep(*lease, 0), herd.keep(*lease, 1), herd.keep(*lease, 2)});
        return herd;
    }

    qsizetype size() const { return qsizetype(m_animals.size()); }
    Utf8 id(qsizetype i) const { return *text(m_animals[std::size_t(i)].id); }
    // An empty map lot is the paddock's default lot, as none.
    std::optional<Utf8> lot(qsizetype i) const
    {
        const std::optional<Utf8> lot = text(m_animals[std::size_t(i)].lot);
        return lot && !lot->empty() ? lot : std::nullopt;
    }
    std::optional<Utf8> paddock(qsizetype i) const { return text(m_animals[std::size_t(i)].paddock); }

private:
    struct Slice
    {
        std::int64_t at = -1; // none when negative
        std::size_t length = 0;
    };
    struct Animal
    {
        Slice id;
        Slice lot;
        Slice paddock;
    };

    Slice keep(const db::Statement &statement, int index)
    {
        if (statement.isNull(index))
            return {};
        const QByteArrayView bytes = statement.utf8(index);
        const Slice slice{std::int64_t(m_text.size()), std::size_t(bytes.size())};
        m_text.append(bytes.data(), std::size_t(bytes.size()));
        return slice;
    }

    std::optional<Utf8> text(const Slice &slice) const
    {
        if (slice.at < 0)
            return std::nullopt;
        return Utf8(m_text).substr(std::size_t(slice.at), slice.length);
    }

    std::string m_text;
    std::vector<Animal> m_animals;
};

// Ids to their places in a list, looked up by UTF-8 bytes. The ids' bytes
// must outlive the index.
class IdIndex
{
public:
    explicit IdIndex(const std::vector<Utf8> &ids)
        : m_keys(ids)
    {
        std::size_t capacity = 16;
        while (capacity < ids.size() * 2)
            capacity *= 2;
        m_slots.assign(capacity, -1);
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            if (find(m_keys[i]) >= 0)
                continue; // a repeated id keeps its first place
            std::size_t slot = hash(m_keys[i]) & (m_slots.size() - 1);
            while (m_slots[slot] >= 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = int(i);
        }
    }

    // The id's place, or -1.
    int find(Utf8 key) const
    {
        std::size_t slot = hash(key) & (m_slots.size() - 1);
        while (m_slots[slot] >= 0) {
            if (m_keys[std::size_t(m_slots[slot])] == key)
                return m_slots[slot];
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        return -1;
    }

    std::size_t size() const { return m_keys.size(); }

private:
    static std::size_t hash(Utf8 key)
    {
        std::uint64_t value = 14695981039346656037ull; // FNV-1a
        for (const char c : key) {
            value ^= std::uint8_t(c);
            value *= 1099511628211ull;
        }
        return std::size_t(value ^ (value >> 32));
    }

    std::vector<Utf8> m_keys;
    std::vector<int> m_slots;
};

struct Weighing
{
    qint64 secs; // recorded_at
    double kg;
    qint64 order; // place in storage order: breaks ties of recorded_at
};

// The number of rows of a table (SQLite counts them without reading them).
qint64 tableRows(db::AppDatabase &database, std::string_view table)
{
    db::Database::Lease lease(database.statement("SELECT COUNT(*) FROM " + column(table)));
    return lease->step() ? lease->int64(0) : 0;
}

// The weighings of some animals, by animal, each animal's in recorded order
// (equal times in storage order).
class HerdWeighings
{
public:
    // One pass over every weighing: they are not indexed by animal, so a
    // read per animal would pass over all of them each time.
    static HerdWeighings read(db::AppDatabase &database, const std::vector<Utf8> &ids)
    {
        const IdIndex index(ids);
        struct Found
        {
            int animal;
            Weighing weighing;
        };
        std::vector<Found> found;
        found.reserve(std::size_t(tableRows(database, db::WeightRecords::schema.sqlName)));
        const QByteArray sql = "SELECT " + column(db::WeightRecords::cattleId.name) + ", "
                               + column(db::WeightRecords::weightKg.name) + ", "
                               + column(db::WeightRecords::recordedAt.name) + " FROM "
                               + column(db::WeightRecords::schema.sqlName) + " ORDER BY rowid";
        {
            db::Database::Lease lease(database.statement(sql));
            qint64 order = 0;
            while (lease->step()) {
                const QByteArrayView cattleId = lease->utf8(0);
                const int animal = index.find(Utf8(cattleId.data(), std::size_t(cattleId.size())));
                if (animal >= 0)
                    found.push_back({animal, {lease->int64(2), lease->real(1), order}});
                ++order;
            }
        }

        // Grouped by animal, keeping storage order, then each group by time.
        HerdWeighings weighings;
        weighings.m_offsets.assign(index.size() + 1, 0);
        for (const Found &entry : found)
            ++weighings.m_offsets[std::size_t(entry.animal) + 1];
        for (std::size_t i = 1; i < weighings.m_offsets.size(); ++i)
            weighings.m_offsets[i] += weighings.m_offsets[i - 1];
        weighings.m_rows.resize(found.size());
        std::vector<std::size_t> next(weighings.m_offsets.begin(), weighings.m_offsets.end() - 1);
        for (const Found &entry : found)
            weighings.m_rows[next[std::size_t(entry.animal)]++] = entry.weighing;
        const auto byTime = [](const Weighing &a, const Weighing &b) { return a.secs < b.secs; };
        for (std::size_t i = 0; i + 1 < weighings.m_offsets.size(); ++i) {
            const auto first = weighings.m_rows.begin() + qsizetype(weighings.m_offsets[i]);
            const auto last = weighings.m_rows.begin() + qsizetype(weighings.m_offsets[i + 1]);
            if (!std::is_sorted(first, last, byTime))
                std::stable_sort(first, last, byTime);
        }
        return weighings;
    }

    // The weighings of the animal at place `animal` of the list read.
    std::span<const Weighing> of(qsizetype animal) const
    {
        const std::size_t first = m_offsets[std::size_t(animal)];
        return std::span<const Weighing>(m_rows).subspan(first, m_offsets[std::size_t(animal) + 1] - first);
    }

    std::size_t total() const { return m_rows.size(); }

private:
    std::vector<std::size_t> m_offsets;
    std::vector<Weighing> m_rows;
};

std::vector<Utf8> idsOf(const Herd &herd)
{
    std::vector<Utf8> ids;
    ids.reserve(std::size_t(herd.size()) + 1);
    for (qsizetype i = 0; i < herd.size(); ++i)
        ids.push_back(herd.id(i));
    return ids;
}

// Reads what is left and projects `animal`. Its weighings are those at
// place `self` of `weighings`, whose places 0 to herd.size() - 1 are the
// farm's active animals in herd order.
GmdProjection project(db::AppDatabase &database, const db::CattleRow &animal, const db::FarmRow &farm,
                      const Herd &herd, const HerdWeighings &weighings, qsizetype self)
{
    const QList<db::LotSupplementProgramRow> programmes = database.listLotPrograms(animal.farmId);
    const std::optional<db::FarmSeasonConfigRow> seasonRow = database.getSeasonConfig(animal.farmId);
    const std::optional<db::CattleGmdBiasRow> biasRow = database.getGmdBias(animal.id);

    QList<db::WeightRecordRow> own;
    for (const Weighing &weighing : weighings.of(self))
        own.append(db::WeightRecordRow{.cattleId = animal.id,
                                       .weightKg = weighing.kg,
                                       .recordedAt = QDateTime::fromSecsSinceEpoch(weighing.secs, Qt::UTC)});

    // Lot mates: the active animals of the same map lot and paddock (the
    // animal itself among them when it is active), in order of their first
    // weighing, each with its weighings in recorded order.
    const std::optional<QByteArray> lot = utf8Of(lotKey(animal.mapLotId));
    const std::optional<QByteArray> paddock = utf8Of(animal.currentPaddockId);
    std::vector<qsizetype> mates;
    for (qsizetype i = 0; i < herd.size(); ++i) {
        if (!weighings.of(i).empty() && sameText(herd.lot(i), lot) && sameText(herd.paddock(i), paddock))
            mates.push_back(i);
    }
    std::sort(mates.begin(), mates.end(), [&](qsizetype a, qsizetype b) {
        const Weighing &first = weighings.of(a).front();
        const Weighing &other = weighings.of(b).front();
        return first.secs != other.secs ? first.secs < other.secs : first.order < other.order;
    });
    LotWeighings lotWeighings;
    lotWeighings.reserve(mates.size(), weighings.total());
    LocalDays days;
    for (const qsizetype mate : mates) {
        lotWeighings.startAnimal();
        for (const Weighing &weighing : weighings.of(mate))
            lotWeighings.add(days.of(weighing.secs), weighing.kg);
    }

    const double bias = biasRow ? biasRow->biasKgDay : 0.0;
    return projectCattle(animal, farm, lotWeighings, programmes, seasonRow, own, bias);
}

} // namespace

GmdService::GmdService(std::shared_ptr<db::AppDatabase> database)
    : m_database(std::move(database))
{
}

QCoro::Task<std::optional<GmdProjection>> GmdService::forCattle(db::CattleRow cattle)
{
    const std::shared_ptr<db::AppDatabase> database = m_database;
    const std::optional<db::FarmRow> farm = database->getFarm(cattle.farmId);
    if (!farm)
        co_return std::nullopt;
    const Herd herd = Herd::read(*database, cattle.farmId);
    std::vector<Utf8> ids = idsOf(herd);
    const QByteArray id = cattle.id.toUtf8();
    const Utf8 idText(id.constData(), std::size_t(id.size()));
    qsizetype self = std::find(ids.begin(), ids.end(), idText) - ids.begin();
    if (self == qsizetype(ids.size())) // not active: read with the herd all the same
        ids.push_back(idText);
    const HerdWeighings weighings = HerdWeighings::read(*database, ids);
    co_return project(*database, cattle, *farm, herd, weighings, self);
}

QCoro::Task<std::optional<GmdProjection>> GmdService::forLot(QStringList cattleIds, QString farmId,
                                                             std::optional<QString> mapLotId,
                                                             std::optional<QString> paddockId)
{
    const std::shared_ptr<db::AppDatabase> database = m_database;
    const std::optional<db::FarmRow> farm = database->getFarm(farmId);
    if (!farm)
        co_return std::nullopt;
    const Herd herd = Herd::read(*database, farmId);

    std::vector<qsizetype> members;
    if (!cattleIds.isEmpty()) {
        std::vector<QByteArray> listedIds;
        listedIds.reserve(std::size_t(cattleIds.size()));
        std::unordered_set<Utf8> listed;
        listed.reserve(std::size_t(cattleIds.size()));
        for (const QString &cattleId : cattleIds) {
            listedIds.push_back(cattleId.toUtf8());
            listed.insert(Utf8(listedIds.back().constData(), std::size_t(listedIds.back().size())));
        }
        for (qsizetype i = 0; i < herd.size(); ++i) {
            if (listed.contains(herd.id(i)))
                members.push_back(i);
        }
    } else {
        const std::optional<QByteArray> lot = utf8Of(lotKey(mapLotId));
        const std::optional<QByteArray> paddock = utf8Of(paddockId);
        for (qsizetype i = 0; i < herd.size(); ++i) {
            if (sameText(herd.lot(i), lot) && (!paddock || sameText(herd.paddock(i), paddock)))
                members.push_back(i);
        }
    }
    if (members.empty())
        co_return std::nullopt;

    const HerdWeighings weighings = HerdWeighings::read(*database, idsOf(herd));
    qsizetype chosen = members.front();
    qsizetype best = -1;
    for (const qsizetype member : members) {
        const qsizetype count = qsizetype(weighings.of(member).size());
        if (count > best) {
            chosen = member;
            best = count;
        }
    }
    const Utf8 chosenId = herd.id(chosen);
    const std::optional<db::CattleRow> representative =
        database->getCattle(QString::fromUtf8(chosenId.data(), qsizetype(chosenId.size())));
    if (!representative)
        co_return std::nullopt;
    co_return project(*database, *representative, *farm, herd, weighings, chosen);
}

} // namespace bovira::gmd
