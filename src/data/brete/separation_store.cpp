/*
 * Writes a session's separation state as JSON text to the user's settings and reads it back.
 * Saving reports a failure by throwing, while loading answers anything unusable with the default
 * state.
 */
#include "data/brete/separation_store.h"

#include "util/errors.h"

#include <QSettings>
#include <QVariant>

namespace bovira::brete {

QString BreteSepStore::key(const QString &sessionId)
{
    return KeyPrefix + sessionId;
}

void BreteSepStore::save(QSettings &settings, const QString &sessionId, const SessionSepState &state)
{
    const QString entry = key(sessionId);
    settings.setValue(entry, QString::fromStdString(state.toJson().dump()));
    // setValue alone may leave the write for later, and status would not yet show its failure.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw StateError(QStringLiteral("Não foi possível gravar a preferência %1.").arg(entry));
}

SessionSepState BreteSepStore::load(QSettings &settings, const QString &sessionId)
{
    try {
        const QVariant stored = settings.value(key(sessionId));
        if (!stored.isValid())
            return {};
        const QString text = stored.toString();
        // Checked before the conversion and the parse, which are the costly steps.
        if (text.isEmpty() || text.size() > MaxStoredChars)
            return {};
        const QByteArray utf8 = text.toUtf8();
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so ends in the default state below.
        const Json json = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
        if (!json.is_object())
            return {};
        return SessionSepState::fromJson(json);
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace bovira::brete
