#include "data/api/api_response.h"

namespace bovira::api {

QByteArray ApiResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

const Json *ApiResponse::object() const
{
    return json && json->is_object() ? &*json : nullptr;
}

TransportError::TransportError(Kind kind, QString message, std::optional<ApiResponse> response)
    : BoviraException(std::move(message))
    , m_kind(kind)
    , m_response(std::move(response))
{
}

std::optional<int> TransportError::status() const
{
    if (!m_response)
        return std::nullopt;
    return m_response->status;
}

} // namespace bovira::api
