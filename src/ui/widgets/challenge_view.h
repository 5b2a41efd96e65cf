#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace bovira {

// What a form hands a human-verification view, and hears back from it.
struct ChallengeSetup
{
    QString siteKey;    // the server's published site key, not empty
    QString pageOrigin; // scheme, host and port of the server, no path
    // Each new token; an empty text when the token expired.
    std::function<void(const QString &)> onToken;
    // The text of a failure.
    std::function<void(const QString &)> onError;
};

// Makes the view shown inside the registration form. The application
// installs the web one; tests of the form install a scripted stand-in.
using ChallengeFactory = std::function<QWidget *(const ChallengeSetup &setup, QWidget *parent)>;

} // namespace bovira
