#include "util/json.h"

namespace bovira {

QString jsonText(const Json &value)
{
    if (value.is_string()) {
        // Read in place: get<std::string>() would copy it first, an
        // allocation for each longer text of each row that a pull reads.
        const std::string &text = value.get_ref<const std::string &>();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    return QString::fromStdString(value.dump());
}

bool jsonTextNestedDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Json parseOutsideJson(std::string_view text)
{
    // The parser ends the text at a NUL byte and takes what comes before it
    // alone; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos || jsonTextNestedDeeperThan(text, kMaxJsonDepth))
        return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace bovira
