#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <string_view>

namespace bovira {

// Every JSON document of the application keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

// The text form of a JSON value: a string as it is, anything else as JSON.
QString jsonText(const Json &value);

// How deep arrays and objects of a document from outside may nest. The
// parser recurses as deep as the document nests, so a deeper document could
// exhaust the stack; such a text is refused before it is parsed.
inline constexpr int kMaxJsonDepth = 200;

// Whether the arrays and objects of a JSON text nest deeper than `limit`
// (brackets inside strings do not count). Reads the text once, in a loop.
bool jsonTextNestedDeeperThan(std::string_view text, int limit);

// A JSON text from outside: discarded (is_discarded()) when it is not JSON
// (a NUL byte anywhere included) or nests deeper than kMaxJsonDepth.
Json parseOutsideJson(std::string_view text);

} // namespace bovira
