#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace bovira {

// The operating system's credential storage, encrypted at rest per user.
// Failures throw SecureStoreException.
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that is not stored is no error.
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace bovira
