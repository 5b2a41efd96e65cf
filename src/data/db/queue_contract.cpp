/*
 * Builds two texts from their arguments alone, keeping no state.
 */
#include "data/db/queue_contract.h"

namespace bovira::queue {

QString provisionalUid(const QString &cattleId)
{
    // An id of "3f9a01bc-77d2" gives "OFF-3F9A01BC"; an id under 8 characters is used whole.
    return QStringLiteral("OFF-") + cattleId.left(8).toUpper();
}

QString conflictSummary(const QString &uid, bool keptLocal)
{
    return QStringLiteral("Conflito LWW em ") + uid
           + (keptLocal ? QStringLiteral(": mantida versão local (pendente de push).")
                        : QStringLiteral(": aplicada versão do servidor (mais recente)."));
}

} // namespace bovira::queue
