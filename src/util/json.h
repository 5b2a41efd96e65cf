#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace bovira {

// Every JSON document of the application keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

inline std::string toStdString(const QString &text)
{
    return text.toStdString();
}

inline QString fromStdString(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace bovira
