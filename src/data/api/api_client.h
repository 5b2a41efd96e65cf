#pragma once

#include "data/api/api_response.h"
#include "util/shared_run.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace bovira {
class TokenStore;
}

namespace bovira::api {

struct ApiConfig
{
    // The server's base address, path ending in "/api/v1".
    QUrl baseUrl;
    std::chrono::milliseconds connectTimeout{20000};
    std::chrono::milliseconds receiveTimeout{120000};

    // The address this build talks to (the BOVIRA_API_BASE_URL setting).
    static ApiConfig fromBuild();
};

// One part of a multipart form: a text field, or a file part when it has a
// file name.
struct MultipartField
{
    QString name;
    QByteArray data;
    std::optional<QString> fileName;
    QByteArray contentType; // a file part's type; "application/octet-stream" when empty
};

struct ApiRequest
{
    QByteArray method;
    QString path; // relative to the base address, e.g. "/auth/token/"
    QUrlQuery query;
    std::optional<Json> body;
    // A multipart form sent instead of a JSON body.
    std::optional<QList<MultipartField>> form = std::nullopt;
    // False: a 2xx answer comes back as its text alone (`raw`), for a caller
    // that reads it itself; other answers are decoded all the same.
    bool decodeAnswer = true;
};

// The one client of the vendor's REST server: JSON in and out, the stored
// access token on every request, and one token refresh and resend when the
// server refuses a token outside the authentication paths.
class ApiClient : public QObject
{
    Q_OBJECT
public:
    ApiClient(TokenStore &tokens, std::function<void()> onAuthFailure, ApiConfig config = ApiConfig::fromBuild(),
              QObject *parent = nullptr);
    // Closes the client first (see close()).
    ~ApiClient() override;

    QCoro::Task<ApiResponse> get(QString path, QUrlQuery query = {});
    QCoro::Task<ApiResponse> post(QString path, Json body);
    QCoro::Task<ApiResponse> put(QString path, Json body);
    QCoro::Task<ApiResponse> patch(QString path, Json body);
    QCoro::Task<ApiResponse> deleteResource(QString path);
    // POST of a multipart form (files and text fields), with the same token
    // handling as every other request.
    QCoro::Task<ApiResponse> postMultipart(QString path, QList<MultipartField> fields);
    // Any request; fails with TransportError unless the status is 2xx.
    QCoro::Task<ApiResponse> send(ApiRequest request);

    // Ends every request still waiting for its answer with a Cancelled
    // TransportError and refuses new ones the same way. The tasks that wait
    // on those requests resume, and unwind, before this returns: nothing is
    // left suspended on a reply that goes away with the client. A cancelled
    // refresh leaves the stored tokens alone.
    void close();
    bool isClosed() const { return m_closed; }

    // Answer bodies of at least this many bytes are decoded on a worker
    // thread, the event loop running meanwhile; smaller ones at once.
    static constexpr qsizetype kWorkerDecodeBytes = 32 * 1024;
    // Decodes a body as JSON: none when it is not JSON.
    using BodyDecoder = std::function<std::optional<Json>(const QByteArray &body)>;
    static std::optional<Json> decodeBody(const QByteArray &body);
    // The decoder of large bodies, run on the worker; tests swap in one that
    // waits. Empty restores decodeBody.
    void setLargeBodyDecoder(BodyDecoder decoder);

    const ApiConfig &config() const { return m_config; }
    static bool isAuthPath(const QString &path);
    // True when the target has the base's scheme, host and port (a port left
    // out counts as the scheme's default).
    static bool isSameOrigin(const QUrl &base, const QUrl &target);

private:
    // One body being decoded on a worker, and the request waiting for it.
    struct Decoding
    {
        std::coroutine_handle<> waiter;
        std::optional<Json> json;
        QPointer<QObject> watcher;
        bool ended = false;
    };
    class DecodingAwaiter;

    QCoro::Task<ApiResponse> sendOnce(ApiRequest request, std::optional<QString> bearer);
    std::shared_ptr<Decoding> startDecoding(const QByteArray &body);
    // Resumes the request waiting for it; close() ends every wait this way.
    void endDecoding(const std::shared_ptr<Decoding> &decoding);
    QCoro::Task<bool> refreshTokens();
    QCoro::Task<bool> runRefresh();
    QUrl urlFor(const ApiRequest &request) const;
    // Made with the first request: a client that never sends one (the
    // sign-in page of a fresh start) keeps Qt's network stack asleep.
    QNetworkAccessManager &network();

    TokenStore &m_tokens;
    std::function<void()> m_onAuthFailure;
    ApiConfig m_config;
    std::unique_ptr<QNetworkAccessManager> m_network;
    SharedRun<bool> m_refresh;
    bool m_closed = false;
    BodyDecoder m_largeBodyDecoder;
    QList<std::shared_ptr<Decoding>> m_decodings;
};

} // namespace bovira::api
