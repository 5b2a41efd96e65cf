#include "data/gmd/gmd_service.h"

#include "data/db/app_database.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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
        const QByteArrayView bytes = statement.utf8(index);
        if (bytes.isNull())
            return {};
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
        // Eight bytes at a time, each word mixed in by a multiplication.
        std::uint64_t value = 0x9E3779B97F4A7C15ull ^ key.size();
        std::size_t at = 0;
        for (; at + 8 <= key.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, key.data() + at, 8);
            value = (value ^ word) * 0xFF51AFD7ED558CCDull;
            value ^= value >> 32;
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, key.data() + at, key.size() - at);
        value = (value ^ tail) * 0xC4CEB9FE1A85EC53ull;
        return std::size_t(value ^ (value >> 29));
    }

    std::vector<Utf8> m_keys;
    std::vector<int> m_slots;
};

struct Weighing
{
    qint64 secs; // recorded_at
    double kg;
    QDate day; // the local calendar date of recorded_at
    qint32 order; // place in storage order: breaks ties of recorded_at
    qint32 next = -1; // the same animal's next weighing in storage order
};

// The number of rows of a table (SQLite counts them without reading them).
qint64 tableRows(db::AppDatabase &database, std::string_view table)
{
    db::Database::Lease lease(database.statement("SELECT COUNT(*) FROM " + column(table)));
    return lease->step() ? lease->int64(0) : 0;
}

// The weighings of some animals, by animal.
class HerdWeighings
{
public:
    // One pass over every weighing: they are not indexed by animal, so a
    // read per animal would pass over all of them each time. Each row is
    // kept once, in storage order, chained to the same animal's next.
    static HerdWeighings read(db::AppDatabase &database, const std::vector<Utf8> &ids)
    {
        const IdIndex index(ids);
        HerdWeighings weighings;
        weighings.m_animals.resize(index.size());
        weighings.m_rows.reserve(std::size_t(tableRows(database, db::WeightRecords::schema.sqlName)));
        const QByteArray sql = "SELECT " + column(db::WeightRecords::cattleId.name) + ", "
                               + column(db::WeightRecords::weightKg.name) + ", "
                               + column(db::WeightRecords::recordedAt.name) + " FROM "
                               + column(db::WeightRecords::schema.sqlName) + " ORDER BY rowid";
        // Dated in storage order, which mostly follows time (a chute
        // session's weighings are stored together), so that one day's
        // weighings mostly come one after another.
        LocalDays days;
        db::Database::Lease lease(database.statement(sql));
        qint32 order = 0;
        while (lease->step()) {
            const QByteArrayView cattleId = lease->utf8(0);
            const int found = index.find(Utf8(cattleId.data(), std::size_t(cattleId.size())));
            if (found >= 0) {
                const qint64 secs = lease->int64(2);
                const auto row = qint32(weighings.m_rows.size());
                weighings.m_rows.push_back({secs, lease->real(1), days.of(secs), order});
                Animal &animal = weighings.m_animals[std::size_t(found)];
                if (animal.count == 0) {
                    animal.first = row;
                } else {
                    Weighing &previous = weighings.m_rows[std::size_t(animal.last)];
                    previous.next = row;
                    animal.inTimeOrder = animal.inTimeOrder && previous.secs <= secs;
                }
                animal.last = row;
                ++animal.count;
            }
            ++order;
        }
        return weighings;
    }

    int count(qsizetype animal) const { return m_animals[std::size_t(animal)].count; }
    std::size_t total() const { return m_rows.size(); }

    // The animal's weighings in recorded order: by time, equal times in
    // storage order.
    std::vector<Weighing> inTimeOrder(qsizetype animal) const
    {
        std::vector<Weighing> rows;
        rows.reserve(std::size_t(count(animal)));
        forEachInTimeOrder(animal, [&](const Weighing &weighing) { rows.push_back(weighing); });
        return rows;
    }

    // The first of them; the animal must have one.
    Weighing earliest(qsizetype animal) const
    {
        const Animal &entry = m_animals[std::size_t(animal)];
        if (entry.inTimeOrder)
            return m_rows[std::size_t(entry.first)];
        return inTimeOrder(animal).front();
    }

    template <typename F>
    void forEachInTimeOrder(qsizetype animal, F &&visit) const
    {
        const Animal &entry = m_animals[std::size_t(animal)];
        if (entry.inTimeOrder) {
            for (qint32 row = entry.count > 0 ? entry.first : -1; row >= 0; row = m_rows[std::size_t(row)].next)
                visit(m_rows[std::size_t(row)]);
            return;
        }
        std::vector<Weighing> rows;
        rows.reserve(std::size_t(entry.count));
        for (qint32 row = entry.first; row >= 0; row = m_rows[std::size_t(row)].next)
            rows.push_back(m_rows[std::size_t(row)]);
        std::stable_sort(rows.begin(), rows.end(), [](const Weighing &a, const Weighing &b) { return a.secs < b.secs; });
        for (const Weighing &weighing : rows)
            visit(weighing);
    }

private:
    struct Animal
    {
        qint32 first = -1;
        qint32 last = -1;
        int count = 0;
        bool inTimeOrder = true;
    };
    std::vector<Animal> m_animals;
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
    for (const Weighing &weighing : weighings.inTimeOrder(self))
        own.append(db::WeightRecordRow{.cattleId = animal.id,
                                       .weightKg = weighing.kg,
                                       .recordedAt = QDateTime::fromSecsSinceEpoch(weighing.secs, Qt::UTC)});

    // Lot mates: the active animals of the same map lot and paddock (the
    // animal itself among them when it is active), in order of their first
    // weighing, each with its weighings in recorded order.
    const std::optional<QByteArray> lot = utf8Of(lotKey(animal.mapLotId));
    const std::optional<QByteArray> paddock = utf8Of(animal.currentPaddockId);
    struct Mate
    {
        qint64 secs; // of its first weighing
        qint32 order;
        qsizetype index;
    };
    std::vector<Mate> mates;
    for (qsizetype i = 0; i < herd.size(); ++i) {
        if (weighings.count(i) > 0 && sameText(herd.lot(i), lot) && sameText(herd.paddock(i), paddock)) {
            const Weighing first = weighings.earliest(i);
            mates.push_back({first.secs, first.order, i});
        }
    }
    std::sort(mates.begin(), mates.end(), [](const Mate &a, const Mate &b) {
        return a.secs != b.secs ? a.secs < b.secs : a.order < b.order;
    });
    LotWeighings lotWeighings;
    lotWeighings.reserve(mates.size(), weighings.total());
    for (const Mate &mate : mates) {
        lotWeighings.startAnimal();
        weighings.forEachInTimeOrder(mate.index,
                                     [&](const Weighing &weighing) { lotWeighings.add(weighing.day, weighing.kg); });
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
        std::vector<Utf8> listedViews;
        listedIds.reserve(std::size_t(cattleIds.size()));
        listedViews.reserve(std::size_t(cattleIds.size()));
        for (const QString &cattleId : cattleIds) {
            listedIds.push_back(cattleId.toUtf8());
            listedViews.emplace_back(listedIds.back().constData(), std::size_t(listedIds.back().size()));
        }
        const IdIndex listed(listedViews);
        for (qsizetype i = 0; i < herd.size(); ++i) {
            if (listed.find(herd.id(i)) >= 0)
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
        const qsizetype count = weighings.count(member);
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
