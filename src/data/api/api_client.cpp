#include "data/api/api_client.h"
#include "util/network_replies.h"

#include "data/auth/token_store.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace bovira::api {

namespace {

// The most room taken ahead for an answer on its announced length alone:
// beyond it, the buffer grows with what actually comes.
constexpr qint64 kMaxReservedAnswerBytes = 256LL * 1024 * 1024;
// What the interface thread copies of an answer in one go.
constexpr qint64 kAnswerPieceBytes = 1024 * 1024;

const QString kRefreshPath = QStringLiteral("/auth/token/refresh/");

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

TransportError::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return TransportError::Kind::Cancelled;
    case QNetworkReply::TimeoutError:
        return TransportError::Kind::ConnectionTimeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return TransportError::Kind::ConnectionError;
    default:
        return TransportError::Kind::Unknown;
    }
}

// The connection broke (or the answer broke HTTP's framing) before the
// answer was whole. Qt reports a status it derives from the answer's own
// code in the other ranges.
bool brokeOff(QNetworkReply::NetworkError error)
{
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
           || error == QNetworkReply::ProtocolFailure;
}

QString cutShortMessage()
{
    return QStringLiteral("A conexão com o servidor caiu antes do fim da resposta.");
}

// The body's length as the server stated it, when the bytes read are the
// bytes it counted: not for a chunked answer (its chunks decide) nor one
// Qt decompressed.
std::optional<qint64> statedLength(const QNetworkReply &reply)
{
    if (reply.rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return std::nullopt;
    const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity")
        return std::nullopt;
    bool known = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (!known || length < 0)
        return std::nullopt;
    return length;
}

ApiRequest makeRequest(const char *method, QString path, QUrlQuery query, std::optional<Json> body)
{
    ApiRequest request;
    request.method = QByteArray(method);
    request.path = std::move(path);
    request.query = std::move(query);
    request.body = std::move(body);
    return request;
}

// A request ended because the client closed.
TransportError cancelledError()
{
    return TransportError(TransportError::Kind::Cancelled, QStringLiteral("A requisição foi cancelada."));
}

QString timeoutMessage(TransportError::Kind kind)
{
    if (kind == TransportError::Kind::ConnectionTimeout)
        return QStringLiteral("Tempo esgotado ao conectar ao servidor.");
    return QStringLiteral("Tempo esgotado aguardando a resposta do servidor.");
}

// What a redirect away from the API's origin tells the user: where it
// pointed, without path or query.
QString refusedRedirectMessage(const QUrl &target)
{
    const QString origin =
        target.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    return QStringLiteral("O servidor tentou redirecionar a requisição para outro endereço (%1). "
                          "Por segurança, ela foi cancelada.")
        .arg(origin);
}

struct TokenPair
{
    QString access;
    std::optional<QString> refresh;
};

ApiRequest refreshRequest(const QString &refreshToken)
{
    return makeRequest("POST", kRefreshPath, {}, Json::object({{"refresh", refreshToken.toStdString()}}));
}

// The tokens of a refresh answer: none without a body or an "access".
std::optional<TokenPair> tokenPairOf(const ApiResponse &response)
{
    const Json *body = response.object();
    if (!body || !body->contains("access") || body->at("access").is_null())
        return std::nullopt;
    TokenPair pair{jsonText(body->at("access")), std::nullopt};
    if (body->contains("refresh") && !body->at("refresh").is_null())
        pair.refresh = jsonText(body->at("refresh"));
    return pair;
}

// What a failed refresh tells the console: never a body or a token.
QString describeFailure(const TransportError &error)
{
    const QString status = error.status() ? QString::number(*error.status()) : QStringLiteral("none");
    return QStringLiteral("kind %1, status %2").arg(int(error.kind())).arg(status);
}

void logRefreshFailure(const QString &failure)
{
    qDebug().noquote() << QStringLiteral("Token refresh failed: ") + failure;
}

// A quoted parameter value of a Content-Disposition header.
QByteArray quotedParameter(const QString &value)
{
    QByteArray quoted = value.toUtf8();
    quoted.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', ' ').replace('\n', ' ');
    return '"' + quoted + '"';
}

// A fresh form for one sending: Qt consumes the parts as it sends them.
QHttpMultiPart *buildForm(const QList<MultipartField> &fields)
{
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const MultipartField &field : fields) {
        QHttpPart part;
        QByteArray disposition = "form-data; name=" + quotedParameter(field.name);
        if (field.fileName) {
            disposition += "; filename=" + quotedParameter(*field.fileName);
            part.setHeader(QNetworkRequest::ContentTypeHeader,
                           field.contentType.isEmpty() ? QByteArray("application/octet-stream") : field.contentType);
        }
        part.setRawHeader("Content-Disposition", disposition);
        part.setBody(field.data);
        form->append(part);
    }
    return form;
}


} // namespace

class ApiClient::DecodingAwaiter
{
public:
    explicit DecodingAwaiter(std::shared_ptr<Decoding> decoding) : m_decoding(std::move(decoding)) {}
    bool await_ready() const noexcept { return m_decoding->ended; }
    void await_suspend(std::coroutine_handle<> handle) { m_decoding->waiter = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Decoding> m_decoding;
};

ApiConfig ApiConfig::fromBuild()
{
    ApiConfig config;
    config.baseUrl = QUrl(QStringLiteral(BOVIRA_API_BASE_URL));
    return config;
}

ApiClient::ApiClient(TokenStore &tokens, std::function<void()> onAuthFailure, ApiConfig config, QObject *parent)
    : QObject(parent)
    , m_tokens(tokens)
    , m_onAuthFailure(std::move(onAuthFailure))
    , m_config(std::move(config))
{
}

ApiClient::~ApiClient()
{
    close();
}

void ApiClient::close()
{
    if (m_closed)
        return;
    m_closed = true;
    // The coroutines waiting on these requests run to their ends here.
    if (m_network)
        abortRunningReplies(*m_network);
    // Bodies still being decoded: their requests end now too; the worker's
    // result is dropped.
    const QList<std::shared_ptr<Decoding>> decodings = std::exchange(m_decodings, {});
    for (const std::shared_ptr<Decoding> &decoding : decodings)
        endDecoding(decoding);
}

QNetworkAccessManager &ApiClient::network()
{
    // A child, as a member would be: it goes with the member, before the
    // client's own QObject part.
    if (!m_network)
        m_network.reset(new QNetworkAccessManager(this));
    return *m_network;
}

std::optional<Json> ApiClient::decodeBody(const QByteArray &body)
{
    Json decoded = parseOutsideJson(std::string_view(body.constData(), std::size_t(body.size())));
    if (decoded.is_discarded())
        return std::nullopt;
    return decoded;
}

void ApiClient::setLargeBodyDecoder(BodyDecoder decoder)
{
    m_largeBodyDecoder = std::move(decoder);
}

std::shared_ptr<ApiClient::Decoding> ApiClient::startDecoding(const QByteArray &body)
{
    auto decoding = std::make_shared<Decoding>();
    m_decodings.append(decoding);
    const BodyDecoder decoder = m_largeBodyDecoder ? m_largeBodyDecoder : BodyDecoder(&ApiClient::decodeBody);
    // The document comes back behind a pointer: a future's result is copied.
    using Decoded = std::shared_ptr<std::optional<Json>>;
    auto work = [decoder, body] { return std::make_shared<std::optional<Json>>(decoder(body)); };
    // The watcher goes with the client: a client gone hears nothing more.
    auto *watcher = new QFutureWatcher<Decoded>(this);
    decoding->watcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, decoding, watcher] {
        if (!decoding->ended) {
            decoding->json = std::move(*watcher->result());
            endDecoding(decoding);
        }
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
    return decoding;
}

void ApiClient::endDecoding(const std::shared_ptr<Decoding> &decoding)
{
    if (decoding->ended)
        return;
    decoding->ended = true;
    m_decodings.removeOne(decoding);
    if (decoding->watcher)
        decoding->watcher->deleteLater();
    if (const std::coroutine_handle<> waiter = std::exchange(decoding->waiter, {}))
        waiter.resume();
}

bool ApiClient::isAuthPath(const QString &path)
{
    for (const char *marker : {"auth/token", "auth/registration", "auth/password", "auth/public-config",
                               "auth/resend-confirmation"}) {
        if (path.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

bool ApiClient::isSameOrigin(const QUrl &base, const QUrl &target)
{
    // QUrl keeps scheme and host in lower case.
    const auto portOf = [](const QUrl &url) {
        if (url.scheme() == QLatin1String("https"))
            return url.port(443);
        if (url.scheme() == QLatin1String("http"))
            return url.port(80);
        return url.port();
    };
    return base.isValid() && target.isValid() && !target.host().isEmpty() && target.scheme() == base.scheme()
           && target.host() == base.host() && portOf(target) == portOf(base);
}

QUrl ApiClient::urlFor(const ApiRequest &request) const
{
    QUrl url = m_config.baseUrl;
    QString base = url.path();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Tolerant: a path may carry percent-encoded ids ("%2F" stays one segment).
    url.setPath(base + (request.path.startsWith(QLatin1Char('/')) ? request.path : QLatin1Char('/') + request.path),
                QUrl::TolerantMode);
    if (!request.query.isEmpty())
        url.setQuery(request.query);
    return url;
}

QCoro::Task<ApiResponse> ApiClient::get(QString path, QUrlQuery query)
{
    co_return co_await send(makeRequest("GET", std::move(path), std::move(query), std::nullopt));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, Json body)
{
    co_return co_await send(makeRequest("POST", std::move(path), {}, std::move(body)));
}

QCoro::Task<ApiResponse> ApiClient::put(QString path, Json body)
{
    co_return co_await send(makeRequest("PUT", std::move(path), {}, std::move(body)));
}

QCoro::Task<ApiResponse> ApiClient::patch(QString path, Json body)
{
    co_return co_await send(makeRequest("PATCH", std::move(path), {}, std::move(body)));
}

QCoro::Task<ApiResponse> ApiClient::deleteResource(QString path)
{
    co_return co_await send(makeRequest("DELETE", std::move(path), {}, std::nullopt));
}

QCoro::Task<ApiResponse> ApiClient::postMultipart(QString path, QList<MultipartField> fields)
{
    ApiRequest request = makeRequest("POST", std::move(path), {}, std::nullopt);
    request.form = std::move(fields);
    co_return co_await send(std::move(request));
}

QCoro::Task<ApiResponse> ApiClient::send(ApiRequest request)
{
    // A closed client touches nothing else, not even the token store.
    if (m_closed)
        throw cancelledError();
    std::optional<TransportError> refused;
    const std::optional<QString> access = co_await m_tokens.readAccess();
    try {
        co_return co_await sendOnce(request, access);
    } catch (const TransportError &error) {
        if (error.status() != 401 || isAuthPath(request.path))
            throw;
        refused = error;
    }

    const bool renewed = co_await refreshTokens();
    // Closing cancelled the refresh: that is no refusal of the session.
    if (m_closed)
        throw cancelledError();
    if (!renewed) {
        if (m_onAuthFailure)
            m_onAuthFailure();
        throw *refused;
    }
    const std::optional<QString> renewedAccess = co_await m_tokens.readAccess();
    try {
        co_return co_await sendOnce(request, renewedAccess);
    } catch (const TransportError &) {
        // The resent request is not refreshed again: the first refusal stands.
    }
    throw *refused;
}

QCoro::Task<ApiResponse> ApiClient::sendOnce(ApiRequest request, std::optional<QString> bearer)
{
    if (m_closed)
        throw cancelledError();
    QNetworkRequest networkRequest(urlFor(request));
    if (request.path != kRefreshPath)
        networkRequest.setRawHeader("Accept", "application/json");
    if (bearer && !bearer->isEmpty())
        networkRequest.setRawHeader("Authorization", QByteArray("Bearer ").append(bearer->toUtf8()));
    QByteArray payload;
    if (request.body) {
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        payload = QByteArray::fromStdString(request.body->dump());
    }

    // Qt aborts a transfer that stays silent for the receive time-out.
    networkRequest.setTransferTimeout(int(m_config.receiveTimeout.count()));
    // Qt waits for a verdict on every redirect (below): the token, and a body
    // that Qt sends again, never leave the API's own origin.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (request.form) {
        QHttpMultiPart *form = buildForm(*request.form);
        reply.reset(network().sendCustomRequest(networkRequest, request.method, form));
        form->setParent(reply.get());
    } else {
        reply.reset(network().sendCustomRequest(networkRequest, request.method, payload));
    }
    QNetworkReply *raw = reply.get();
    // A request with a body that could not even start sending it within the
    // connect time-out never reached the server. (Qt reports no moment of
    // connection, so requests without a body rely on the time-out above.)
    bool connectTimedOut = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    connectTimer.callOnTimeout([&connectTimedOut, raw] {
        connectTimedOut = true;
        raw->abort();
    });
    const auto started = [&connectTimer] { connectTimer.stop(); };
    connect(raw, &QNetworkReply::uploadProgress, &connectTimer, [started](qint64 sent, qint64) {
        if (sent > 0)
            started();
    });
    connect(raw, &QNetworkReply::metaDataChanged, &connectTimer, started);
    if (!payload.isEmpty() || request.form)
        connectTimer.start(m_config.connectTimeout);

    // Each hop is checked against the configured origin, not the previous hop.
    std::optional<QUrl> refusedRedirect;
    connect(raw, &QNetworkReply::redirected, &connectTimer, [this, raw, &refusedRedirect](const QUrl &target) {
        if (isSameOrigin(m_config.baseUrl, target)) {
            Q_EMIT raw->redirectAllowed();
            return;
        }
        refusedRedirect = target;
        // Aborting finishes the reply and so resumes this coroutine: not from
        // inside Qt's own signal.
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    });

    // The answer is taken as it comes, a piece at a time, into a buffer
    // sized by its announced length: read whole at once, a large answer (a
    // pull of a big farm) would hold the interface thread while its pages
    // are copied and first touched.
    QByteArray body;
    const auto takeArrived = [raw, &body] {
        const qint64 piece = std::min<qint64>(raw->bytesAvailable(), kAnswerPieceBytes);
        if (piece <= 0)
            return false;
        // A chunked answer's Content-Length is no length: it reserves nothing.
        if (body.isEmpty()) {
            const std::optional<qint64> length = statedLength(*raw);
            if (length && *length > 0 && *length <= kMaxReservedAnswerBytes)
                body.reserve(qsizetype(*length));
        }
        const qsizetype at = body.size();
        body.resize(at + qsizetype(piece));
        const qint64 got = raw->read(body.data() + at, piece);
        body.resize(at + qsizetype(std::max<qint64>(got, 0)));
        return got > 0;
    };
    connect(raw, &QIODevice::readyRead, &connectTimer, takeArrived);

    co_await raw;
    connectTimer.stop();

    // The client closed while the request was waiting (close() aborted it).
    if (m_closed)
        throw cancelledError();

    if (refusedRedirect)
        throw TransportError(TransportError::Kind::RefusedRedirect, refusedRedirectMessage(*refusedRedirect));
    if (connectTimedOut)
        throw TransportError(TransportError::Kind::ConnectionTimeout, timeoutMessage(TransportError::Kind::ConnectionTimeout));
    if (raw->error() == QNetworkReply::OperationCanceledError)
        throw TransportError(TransportError::Kind::ReceiveTimeout, timeoutMessage(TransportError::Kind::ReceiveTimeout));

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const QString message = raw->errorString();
        throw TransportError(kindOf(raw->error()), message);
    }
    ApiResponse response;
    response.status = status.toInt();
    response.headers = raw->rawHeaderPairs();
    // What is left, a piece per turn of the event loop.
    while (takeArrived()) {
        if (raw->bytesAvailable() <= 0)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (m_closed)
            throw cancelledError();
    }
    // An answer cut short is no answer, whatever its status said: what
    // arrived may even read as a whole JSON text. Where the server stated
    // the length, the bytes decide: Qt may end a reply whose connection
    // closed early without an error, and flag one that arrived whole after a
    // redirect. Otherwise (chunks) Qt alone sees the framing.
    const std::optional<qint64> length = statedLength(*raw);
    if (length ? body.size() < *length : brokeOff(raw->error()))
        throw TransportError(TransportError::Kind::ConnectionError, cutShortMessage());
    response.raw = std::move(body);
    const bool success = response.status >= 200 && response.status <= 299;
    // A caller that reads a successful answer itself gets its text alone.
    const bool decode = !success || request.decodeAnswer;
    if (decode && response.raw.size() >= kWorkerDecodeBytes) {
        const std::shared_ptr<Decoding> decoding = startDecoding(response.raw);
        co_await DecodingAwaiter(decoding);
        // The client closed while the body was being decoded.
        if (m_closed)
            throw cancelledError();
        response.json = std::move(decoding->json);
    } else if (decode && !response.raw.trimmed().isEmpty()) {
        response.json = decodeBody(response.raw);
    }
    if (!success) {
        const QString message = QStringLiteral("O servidor respondeu com o código %1.").arg(response.status);
        throw TransportError(TransportError::Kind::BadResponse, message, std::move(response));
    }
    co_return response;
}

QCoro::Task<bool> ApiClient::refreshTokens()
{
    // Refusals that arrive while a refresh runs wait for its outcome.
    const auto refreshNow = [this] { return runRefresh(); };
    const bool renewed = co_await m_refresh.run(refreshNow);
    co_return renewed;
}

QCoro::Task<bool> ApiClient::runRefresh()
{
    QString failure;
    try {
        const std::optional<QString> refresh = co_await m_tokens.readRefresh();
        if (!refresh || refresh->isEmpty())
            co_return false;
        const ApiResponse response = co_await sendOnce(refreshRequest(*refresh), std::nullopt);
        const std::optional<TokenPair> pair = tokenPairOf(response);
        if (!pair)
            co_return false;
        co_await m_tokens.saveTokens(pair->access, pair->refresh.value_or(*refresh));
        co_return true;
    } catch (const TransportError &error) {
        // Never the body or a token: only what went wrong.
        failure = describeFailure(error);
    } catch (const BoviraException &error) {
        failure = error.message();
    }
    // Cancelled by closing the client: the tokens stay for the next run.
    if (m_closed)
        co_return false;
    logRefreshFailure(failure);
    try {
        co_await m_tokens.clear();
    } catch (const BoviraException &) {
        // The refusal reaches the caller all the same.
    }
    co_return false;
}

} // namespace bovira::api
