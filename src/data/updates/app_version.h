#pragma once

#include <QString>

#include <optional>

namespace bovira::updates {

// A version of the application: major.minor.patch, and a build number when
// one is known.
struct AppVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::optional<qint64> build;

    // Reads "1.4", "1.4.2", "1.4.2.9" (the fourth piece is not read) and
    // "1.4.2+31". A build number given here wins over one in the text.
    // FormatError "versão vazia" or "versão inválida: <text>".
    static AppVersion parse(const QString &text, std::optional<qint64> build = std::nullopt);

    // Numbers first; the build numbers decide only when both versions have one.
    int compareTo(const AppVersion &other) const;
    bool isNewerThan(const AppVersion &other) const { return compareTo(other) > 0; }

    // "1.4.0", or "1.4.0+27" with a build number.
    QString label() const;

    bool operator==(const AppVersion &) const = default;
};

} // namespace bovira::updates
