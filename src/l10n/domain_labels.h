#pragma once

#include <QString>

#include <optional>

namespace bovira {

class AppLocalizations;

// Labels of the herd codes (status, pregnancy, category, breed, sex) in the
// language of one catalogue. Codes are compared exactly; a code that has no
// label is answered unchanged.
class DomainLabels
{
public:
    explicit DomainLabels(const AppLocalizations &localizations);

    const AppLocalizations &localizations() const { return *m_localizations; }

    QString status(const QString &code) const;
    // None and the empty text read as "not specified".
    QString pregnancy(const std::optional<QString> &code) const;
    QString category(const QString &code) const;
    // The empty text is "—"; a breed without its own label is the code with
    // its first character in upper case.
    QString breed(const QString &code) const;
    // Only none reads as "—"; the empty text stays empty.
    QString sex(const std::optional<QString> &code) const;

private:
    const AppLocalizations *m_localizations;
};

} // namespace bovira
