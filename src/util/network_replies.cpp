#include "util/network_replies.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace bovira {

void abortRunningReplies(QNetworkAccessManager &manager)
{
    QList<QPointer<QNetworkReply>> pending;
    for (QNetworkReply *reply : manager.findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
        pending.append(reply);
    for (const QPointer<QNetworkReply> &reply : std::as_const(pending)) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
}

} // namespace bovira
