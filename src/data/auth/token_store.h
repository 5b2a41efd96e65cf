#pragma once

#include "data/auth/secure_store.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QSettings;

namespace bovira {

// The signed-in user's credentials in the secure store, and the user whose
// data the open local database holds in the preferences. Keeps no copy of
// the secrets in memory.
class TokenStore
{
public:
    static inline const QString kAccessKey = QStringLiteral("bovira_access");
    static inline const QString kRefreshKey = QStringLiteral("bovira_refresh");
    static inline const QString kUsernameKey = QStringLiteral("bovira_username");
    static inline const QString kDataOwnerKey = QStringLiteral("bovira_local_data_owner");
    static inline const QString kActiveFarmKey = QStringLiteral("bovira_active_farm_id");
    // Whether the last sign-in or sign-out left a session in the secure
    // store; a hint for what the start shows first, never a credential.
    static inline const QString kSessionKeptKey = QStringLiteral("bovira_session_kept");

    TokenStore(SecureStore &secure, QSettings &preferences);

    QCoro::Task<std::optional<QString>> readAccess();
    QCoro::Task<std::optional<QString>> readRefresh();
    QCoro::Task<std::optional<QString>> readUsername();
    // Writes the access token, then the refresh token, then the user name
    // when one is given.
    QCoro::Task<> saveTokens(QString access, QString refresh, std::optional<QString> username = std::nullopt);
    // Removes the three secrets and the active farm; the data owner stays.
    QCoro::Task<> clear();
    QCoro::Task<bool> hasSession();
    // Whether a session is likely stored, told at once from the preferences
    // (the secure store can take long to answer): what the last sign-in or
    // sign-out left; with neither on record, whether anyone has signed in on
    // this data folder at all. Only the secure store's answer is the truth.
    bool sessionLikelyKept() const;

    std::optional<QString> readDataOwner() const;
    // Stores a non-empty name; none or "" removes the key.
    void setDataOwner(const std::optional<QString> &name);

private:
    SecureStore &m_secure;
    QSettings &m_preferences;
};

} // namespace bovira
