/*
 * Splits a session between two stores: the secrets go through the asynchronous secure store, while
 * the preferences hold the data owner, the active farm and a hint that a session exists.
 * saveTokens and clear work on the secure store first and set the hint last, so a store that
 * throws leaves the hint as it was.
 */
#include "data/auth/token_store.h"

#include <QSettings>

namespace bovira {

TokenStore::TokenStore(SecureStore &secure, QSettings &preferences)
    : m_secure(secure)
    , m_preferences(preferences)
{
}

QCoro::Task<std::optional<QString>> TokenStore::readAccess()
{
    co_return co_await m_secure.read(kAccessKey);
}

QCoro::Task<std::optional<QString>> TokenStore::readRefresh()
{
    co_return co_await m_secure.read(kRefreshKey);
}

QCoro::Task<std::optional<QString>> TokenStore::readUsername()
{
    co_return co_await m_secure.read(kUsernameKey);
}

QCoro::Task<> TokenStore::saveTokens(QString access, QString refresh, std::optional<QString> username)
{
    co_await m_secure.write(kAccessKey, access);
    co_await m_secure.write(kRefreshKey, refresh);
    // Without a name, the one already stored stays.
    if (username)
        co_await m_secure.write(kUsernameKey, *username);
    m_preferences.setValue(kSessionKeptKey, true);
}

QCoro::Task<> TokenStore::clear()
{
    co_await m_secure.remove(kAccessKey);
    co_await m_secure.remove(kRefreshKey);
    co_await m_secure.remove(kUsernameKey);
    m_preferences.remove(kActiveFarmKey);
    m_preferences.setValue(kSessionKeptKey, false);
}

QCoro::Task<bool> TokenStore::hasSession()
{
    const std::optional<QString> access = co_await readAccess();
    co_return access && !access->isEmpty();
}

bool TokenStore::sessionLikelyKept() const
{
    const QVariant kept = m_preferences.value(kSessionKeptKey);
    // A recorded false counts too: after clear the answer is no, even while a data owner is still
    // stored.
    if (kept.isValid())
        return kept.toBool();
    return m_preferences.contains(kDataOwnerKey);
}

std::optional<QString> TokenStore::readDataOwner() const
{
    const QVariant value = m_preferences.value(kDataOwnerKey);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void TokenStore::setDataOwner(const std::optional<QString> &name)
{
    // sessionLikelyKept tests only that this key exists, so an empty name must remove it rather
    // than be stored.
    if (name && !name->isEmpty())
        m_preferences.setValue(kDataOwnerKey, *name);
    else
        m_preferences.remove(kDataOwnerKey);
}

} // namespace bovira
