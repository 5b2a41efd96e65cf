#pragma once

#include "providers/service_container.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/temp_data_root.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace bovira::test {

// What a test of a screen stands on: a fresh data folder, instant database
// waits, the fake server, credentials in memory and the service container
// over all of them. No database is open at first.
class AppFixture
{
public:
    AppFixture();
    ~AppFixture();

    bool ready() const { return m_ready; }

    // Credentials as a previous run would have left them, with the user's
    // database file (a copy of the schema template, no rows) when a user name
    // is given.
    void storeSession(const QString &access, const QString &username);

    // Where the automatic backups go, and the names there.
    QString autoBackupsDir() const;
    QStringList autoBackups() const;

    // The self-update runs against the fake server: its download site is the
    // server's "/downloads/" (any address of the server passes the address
    // rule), the running copy lies in installDir(), and nothing is started,
    // opened or ended for real: launches and opened addresses are recorded,
    // and the end of the process calls onExit.
    QString installDir() const;
    QUrl downloadUrl(const QString &file) const;
    struct Launch
    {
        QString program;
        QStringList arguments;
    };
    QList<Launch> launches;
    QList<QUrl> openedUrls;
    std::function<void(int)> onExit;

    TempDataRoot root;
    RecordingSleeper sleeper;
    FakeServer server;
    std::shared_ptr<MemorySecureStore> secure;
    std::shared_ptr<QSettings> settings;
    std::unique_ptr<ServiceContainer> services;

private:
    bool m_ready = false;
};

} // namespace bovira::test
