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

    std::optional<QString> readDataOwner() const;
    // Stores a non-empty name; none or "" removes the key.
    void setDataOwner(const std::optional<QString> &name);

private:
    SecureStore &m_secure;
    QSettings &m_preferences;
};

} // namespace bovira
