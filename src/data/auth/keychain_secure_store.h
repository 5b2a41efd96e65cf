#pragma once

#include "data/auth/secure_store.h"

namespace bovira {

// The operating system's credential storage through qtkeychain (on Linux the
// Secret Service, for example gnome-keyring or KWallet). Values are kept as
// text under the service name and the key. Every failure throws
// SecureStoreException; the plain-text fallback of qtkeychain is never used.
class KeychainSecureStore final : public SecureStore
{
public:
    static constexpr const char *DefaultService = "bovira";

    explicit KeychainSecureStore(QString service = QString::fromLatin1(DefaultService));

    const QString &service() const { return m_service; }

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
};

} // namespace bovira
