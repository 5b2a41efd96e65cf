/*
 * Turns version text into three numbers and an optional build number, then orders and prints the
 * result. parse() cuts off what follows the plus sign before it splits the rest at the dots, and
 * throws FormatError when the numbers cannot be read. Ordering and label work on the parsed values
 * alone.
 */
#include "data/updates/app_version.h"

#include "util/errors.h"

#include <QStringList>

namespace bovira::updates {

namespace {

std::optional<int> readPiece(const QString &piece)
{
    bool ok = false;
    const int value = piece.trimmed().toInt(&ok);
    // toInt() accepts a sign, so "-4" has to be refused here.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

AppVersion AppVersion::parse(const QString &text, std::optional<qint64> build)
{
    QString version = text.trimmed();
    if (version.isEmpty())
        throw FormatError(QStringLiteral("versão vazia"));
    // "1.4.2+31" gives build 31 and leaves "1.4.2" to split. A suffix that is not a number is
    // dropped without an error.
    if (const qsizetype plus = version.indexOf(QLatin1Char('+')); plus >= 0) {
        if (!build) {
            bool ok = false;
            const qint64 fromText = version.mid(plus + 1).trimmed().toLongLong(&ok);
            if (ok)
                build = fromText;
        }
        version = version.left(plus).trimmed();
    }
    const QStringList pieces = version.split(QLatin1Char('.'));
    const QString invalid = QStringLiteral("versão inválida: ") + text;
    if (pieces.size() < 2 || pieces.size() > 4)
        throw FormatError(invalid);
    const std::optional<int> major = readPiece(pieces.at(0));
    const std::optional<int> minor = readPiece(pieces.at(1));
    const std::optional<int> patch = pieces.size() > 2 ? readPiece(pieces.at(2)) : std::optional<int>(0);
    if (!major || !minor || !patch)
        throw FormatError(invalid);
    return AppVersion{*major, *minor, *patch, build};
}

int AppVersion::compareTo(const AppVersion &other) const
{
    if (major != other.major)
        return major < other.major ? -1 : 1;
    if (minor != other.minor)
        return minor < other.minor ? -1 : 1;
    if (patch != other.patch)
        return patch < other.patch ? -1 : 1;
    // "1.4.0+27" and "1.4.0" therefore compare as 0, although operator== tells them apart.
    if (build && other.build && *build != *other.build)
        return *build < *other.build ? -1 : 1;
    return 0;
}

QString AppVersion::label() const
{
    QString text = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (build)
        text += QLatin1Char('+') + QString::number(*build);
    return text;
}

} // namespace bovira::updates
