#pragma once

#include "data/auth/secure_store.h"

#include <QHash>
#include <QStringList>

namespace bovira::test {

// Credentials kept in memory, with a switch that makes every call fail as a
// store without a keyring would, and a log of the calls.
class MemorySecureStore final : public SecureStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QHash<QString, QString> values;
    bool unavailable = false;
    QStringList calls; // "read key", "write key", "remove key"
};

} // namespace bovira::test
