/*
 * Serves reads, writes and removals from a hash without ever suspending, and fails each of them
 * while the switch is set.
 */
#include "support/memory_secure_store.h"

#include "data/auth/secure_store_exception.h"

namespace bovira::test {

namespace {
const QString kUnavailable = QStringLiteral("Armazenamento seguro indisponível.");
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    // Logged before the check, so refused calls appear in the log too.
    calls << QStringLiteral("read ") + key;
    if (unavailable)
        throw SecureStoreException(kUnavailable);
    const auto it = values.constFind(key);
    // A stored empty text comes back as a value; only a missing key gives nullopt.
    co_return it == values.cend() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    calls << QStringLiteral("write ") + key;
    if (unavailable)
        throw SecureStoreException(kUnavailable);
    values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    calls << QStringLiteral("remove ") + key;
    if (unavailable)
        throw SecureStoreException(kUnavailable);
    // Removing a key that is not there changes nothing and does not fail.
    values.remove(key);
    co_return;
}

} // namespace bovira::test
