#pragma once

#include "ui/widgets/challenge_view.h"

#include <QUrl>
#include <QWidget>

class QWebEngineLoadingInfo;

namespace bovira {

// Cloudflare Turnstile inside a small web view. The page is given the
// server's origin as its address, so the challenge is solved for the
// server's domain; tokens, expiry and failures come back through a web
// channel and are handed to the setup's callbacks.
//
// The frame is a fixed 300 x 65 and takes no room until the page has
// loaded; failures marked so in the error table hide it again.
class TurnstileChallenge : public QWidget
{
    Q_OBJECT
public:
    explicit TurnstileChallenge(ChallengeSetup setup, QWidget *parent = nullptr);
    ~TurnstileChallenge() override;

    static constexpr QSize kFrameSize{300, 65};

    // The Turnstile script the page loads; tests point it at a local
    // stand-in. An empty address restores Cloudflare's.
    static void setScriptUrlForTesting(const QUrl &url);
    static QUrl scriptUrl();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onTokenReceived(const QString &token);
    void onTokenExpired();
    void onFailure(const QString &code, const QString &description, bool hidesFrame);
    QString pageHtml() const;

    ChallengeSetup m_setup;
    bool m_dismissed = false; // hidden by a failure; a late load must not bring it back
};

// The factory the application installs for the registration form.
ChallengeFactory turnstileChallengeFactory();

} // namespace bovira
