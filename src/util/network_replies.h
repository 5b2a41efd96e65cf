#pragma once

class QNetworkAccessManager;

namespace bovira {

// Aborts every reply of `manager` that is still running. Aborting finishes a
// reply at once, and QCoro resumes the coroutine waiting on it from inside
// abort(); one ending may let other replies go, so each is looked at through
// a guard.
void abortRunningReplies(QNetworkAccessManager &manager);

} // namespace bovira
