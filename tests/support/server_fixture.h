#pragma once

#include "data/api/api_client.h"
#include "data/auth/token_store.h"
#include "data/db/app_database.h"
#include "support/fake_server.h"
#include "support/memory_secure_store.h"
#include "support/recording_sleeper.h"
#include "support/temp_data_root.h"

#include <QSettings>

#include <memory>

namespace bovira::test {

// What a test of a server exchange stands on: a fresh data folder, instant
// database waits, preferences in a temporary file, credentials in memory,
// the fake server with a REST client for it and, when a user is given, that
// user's open database (a copy of the schema template).
class ServerFixture
{
public:
    explicit ServerFixture(const QString &user = QStringLiteral("ana"));
    ~ServerFixture();

    // The fake server listens.
    bool ready() const { return m_ready; }

    TempDataRoot root;
    RecordingSleeper sleeper;
    QSettings settings;
    MemorySecureStore secure;
    TokenStore tokens;
    FakeServer server;
    std::shared_ptr<api::ApiClient> api;
    std::shared_ptr<db::AppDatabase> db;

private:
    bool m_ready = false;
};

} // namespace bovira::test
