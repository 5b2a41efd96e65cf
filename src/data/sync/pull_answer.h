#pragma once

#include "util/json.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bovira::sync {

// The members of a pull answer that are read row by row.
inline constexpr std::array<std::string_view, 18> kPullRowArrays{
    "farms",          "modules",         "paddocks",           "cattle",           "movements",
    "weights",        "livestock_transactions", "farm_expenses", "farm_cost_params", "feed_products",
    "lot_supplement_programs", "feed_supply_events", "farm_season_configs", "cattle_gmd_biases", "map_features",
    "farm_vaccines",  "chute_sessions",  "chute_records"};

// A pull answer read from its text member by member, never decoded whole:
// the arrays that are read row by row are only indexed (where each element
// lies in the text), and an element is decoded when it is read, so that a
// large answer never exists as one document. Every other member is checked
// at indexing. Reads on any thread; the text is held (shared, not copied).
class PullAnswer
{
public:
    // What the text holds, when it is not an object to read.
    enum class Shape { Object, Empty, Null, NotJson, NotObject };

    // Indexes `text`. `rowArrays` are the members read element by element;
    // only their object elements are kept (the others are checked and
    // dropped). A text that is no JSON object gives its shape, and no
    // members. A member given twice counts with its last value, as a decoded
    // document keeps it. What the indexing and the reading take is exactly
    // what parseOutsideJson takes of the whole text: a text it refuses is no
    // object here, or one whose rows do not all decode (rowsDecode).
    PullAnswer(QByteArray text, std::span<const std::string_view> rowArrays);

    Shape shape() const { return m_shape; }

    // A member that is not read row by row, decoded; null when absent.
    Json member(std::string_view key) const;

    // The object elements of a member read row by row (none when it is
    // absent or no array), in order.
    class Rows
    {
    public:
        qsizetype size() const { return m_spans ? qsizetype(m_spans->size()) : 0; }
        // Element `i` decoded; throws NotJson when it is not JSON.
        Json at(qsizetype i) const;

    private:
        friend class PullAnswer;
        const PullAnswer *m_answer = nullptr;
        const std::vector<std::pair<qsizetype, qsizetype>> *m_spans = nullptr;
    };
    Rows rows(std::string_view key) const;

    // Every element of the rows decodes. Indexing checks everything else,
    // so this tells whether the whole text is JSON.
    bool rowsDecode() const;

    // An element that is no JSON, found while reading it.
    struct NotJson
    {
    };

private:
    struct Member
    {
        std::string key;
        qsizetype begin = 0;
        qsizetype end = 0;
        bool rowArray = false;
        // begin and end of each object element, for a row array
        std::vector<std::pair<qsizetype, qsizetype>> objects;
    };

    bool index(std::span<const std::string_view> rowArrays);
    std::string_view span(qsizetype begin, qsizetype end) const;
    // Every object element of `member` decodes.
    bool objectsDecode(const Member &member) const;

    QByteArray m_text;
    Shape m_shape = Shape::NotJson;
    std::vector<Member> m_members;
};

} // namespace bovira::sync
