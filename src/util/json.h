#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace bovira {

// Every JSON document of the application keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

// The text form of a JSON value: a string as it is, anything else as JSON.
QString jsonText(const Json &value);

} // namespace bovira
