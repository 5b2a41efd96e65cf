#pragma once

#include "util/errors.h"
#include "util/json.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace bovira::api {

// One answer of the server.
struct ApiResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray raw;
    // The body decoded as JSON; none when it is empty or not JSON.
    std::optional<Json> json;

    // The header's value, names compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    // The body when it is a JSON object.
    const Json *object() const;
};

// A request that got no usable answer: no connection, a time-out, a status
// outside 200 to 299 (with that answer), a redirect away from the API's own
// origin (without the answer: nothing in it is meant for the user), or a
// cancellation.
class TransportError : public BoviraException
{
public:
    enum class Kind { ConnectionError, ConnectionTimeout, ReceiveTimeout, BadResponse, RefusedRedirect, Cancelled,
                      Unknown };

    TransportError(Kind kind, QString message, std::optional<ApiResponse> response = std::nullopt);

    Kind kind() const { return m_kind; }
    const std::optional<ApiResponse> &response() const { return m_response; }
    std::optional<int> status() const;
    // No answer came from the server at all.
    bool isNoAnswer() const { return m_kind == Kind::ConnectionError || m_kind == Kind::ConnectionTimeout; }

private:
    Kind m_kind;
    std::optional<ApiResponse> m_response;
};

} // namespace bovira::api
