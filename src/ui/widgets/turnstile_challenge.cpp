#include "ui/widgets/turnstile_challenge.h"

#include "ui/widgets/turnstile_errors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <functional>

namespace bovira {

namespace {

const QUrl kCloudflareScript(QStringLiteral("https://challenges.cloudflare.com/turnstile/v0/api.js?render=explicit"));

QUrl &scriptOverride()
{
    static QUrl url;
    return url;
}

QString readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("TurnstileChallenge: cannot read %s", qPrintable(path));
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The page's only way back to us. Calls are delivered later from the event
// loop, so a callback may delete the view without pulling the channel's
// own call out from under it.
class TurnstileBridge : public QObject
{
    Q_OBJECT
public:
    using Report = std::function<void(const QString &)>;

    TurnstileBridge(QObject *receiver, Report onToken, Report onExpired, Report onError, QObject *parent)
        : QObject(parent)
        , m_receiver(receiver)
        , m_onToken(std::move(onToken))
        , m_onExpired(std::move(onExpired))
        , m_onError(std::move(onError))
    {
    }

    Q_INVOKABLE void tokenReceived(const QString &token) { post(m_onToken, token); }
    Q_INVOKABLE void tokenExpired() { post(m_onExpired, QString()); }
    Q_INVOKABLE void failed(const QString &code) { post(m_onError, code); }

private:
    void post(const Report &report, const QString &value)
    {
        QMetaObject::invokeMethod(m_receiver, [report, value] { report(value); }, Qt::QueuedConnection);
    }

    QObject *m_receiver;
    Report m_onToken;
    Report m_onExpired;
    Report m_onError;
};

// Turnstile's own widget colours, so the frame and the challenge blend.
struct PageColours
{
    const char *scheme;
    QColor background;
};

PageColours coloursFor(const QPalette &palette)
{
    if (palette.color(QPalette::Window).lightness() < 128)
        return {"dark", QColor(0x23, 0x23, 0x23)};
    return {"light", QColor(0xfa, 0xfa, 0xfa)};
}

// WebEngine's text for a failed load; for HTTP status failures it is an
// error-page template with its markup still in it.
QString loadFailureText(const QWebEngineLoadingInfo &info)
{
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    const QString text = QString(info.errorString()).remove(markup).simplified();
    return text.isEmpty() ? QString::number(info.errorCode()) : text;
}

} // namespace

TurnstileChallenge::TurnstileChallenge(ChallengeSetup setup, QWidget *parent)
    : QWidget(parent)
    , m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("turnstileChallenge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The view (and with it the page and its channel) is made before the
    // bridge, so on destruction the page is gone before the bridge is.
    auto *view = new QWebEngineView(this);
    view->setFixedSize(kFrameSize);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(view);

    QWebEnginePage *page = view->page();
    page->setBackgroundColor(coloursFor(palette()).background);

    // qwebchannel.js comes with the WebChannel module; the page's origin is
    // the server's, which could not fetch qrc: itself.
    QWebEngineScript channelScript;
    channelScript.setName(QStringLiteral("qwebchannel"));
    channelScript.setSourceCode(readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
    channelScript.setWorldId(QWebEngineScript::MainWorld);
    channelScript.setRunsOnSubFrames(false);
    page->scripts().insert(channelScript);

    auto *channel = new QWebChannel(page);
    auto *bridge = new TurnstileBridge(
        this, [this](const QString &token) { onTokenReceived(token); }, [this](const QString &) { onTokenExpired(); },
        [this](const QString &code) {
            const TurnstileFailure failure = describeTurnstileError(code);
            onFailure(code, failure.description, failure.hidesFrame);
        },
        this);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);

    connect(page, &QWebEnginePage::loadingChanged, this, &TurnstileChallenge::onLoadingChanged);

    // No room is taken until there is something to show.
    setVisible(false);
    page->setHtml(pageHtml(), QUrl(m_setup.pageOrigin));
}

TurnstileChallenge::~TurnstileChallenge() = default;

void TurnstileChallenge::setScriptUrlForTesting(const QUrl &url)
{
    scriptOverride() = url;
}

QUrl TurnstileChallenge::scriptUrl()
{
    return scriptOverride().isEmpty() ? kCloudflareScript : scriptOverride();
}

QString TurnstileChallenge::pageHtml() const
{
    const PageColours colours = coloursFor(palette());
    const QJsonObject config{
        {QStringLiteral("siteKey"), m_setup.siteKey},
        {QStringLiteral("scriptUrl"), scriptUrl().toString(QUrl::FullyEncoded)},
        {QStringLiteral("colorScheme"), QLatin1String(colours.scheme)},
        {QStringLiteral("background"), colours.background.name()},
    };
    // Inside a <script> element: no "<" may survive, or a site key could
    // close the element.
    const QString json = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact))
                             .replace(u'<', QStringLiteral("\\u003c"));
    return readResource(QStringLiteral(":/bovira/turnstile/turnstile_page.html"))
        .replace(QStringLiteral("/*CONFIG*/null"), json);
}

void TurnstileChallenge::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (!info.isErrorPage() && !m_dismissed)
            setVisible(true);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // Not reaching the host at all (refused, unresolved, offline) is
        // not worth a message of ours.
        if (info.errorDomain() == QWebEngineLoadingInfo::ConnectionErrorDomain
            || info.errorDomain() == QWebEngineLoadingInfo::DnsErrorDomain)
            break;
        onFailure(QStringLiteral("-1"), loadFailureText(info), true);
        break;
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        break;
    }
}

void TurnstileChallenge::onTokenReceived(const QString &token)
{
    if (!token.isEmpty() && m_setup.onToken)
        m_setup.onToken(token);
}

void TurnstileChallenge::onTokenExpired()
{
    if (m_setup.onToken)
        m_setup.onToken(QString());
}

void TurnstileChallenge::onFailure(const QString &code, const QString &description, bool hidesFrame)
{
    if (hidesFrame) {
        m_dismissed = true;
        setVisible(false);
    }
    // Last: the form may well delete us in there.
    if (m_setup.onError)
        m_setup.onError(turnstileFailureText(code, description));
}

ChallengeFactory turnstileChallengeFactory()
{
    return [](const ChallengeSetup &setup, QWidget *parent) -> QWidget * {
        return new TurnstileChallenge(setup, parent);
    };
}

} // namespace bovira

#include "turnstile_challenge.moc"
