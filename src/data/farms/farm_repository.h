#pragma once

#include "data/db/tables/farms.h"
#include "util/errors.h"

#include <QCoroTask>

#include <memory>

namespace bovira::db {
class AppDatabase;
}
namespace bovira::api {
class ApiClient;
}

namespace bovira {

// A farm that could not be created, with a message for the user.
class FarmException : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// Creates farms on the server and keeps the answer as the local farm row.
// Made with std::make_shared: a creation under way holds its repository,
// and so the database and the API client it started on, until it ends.
class FarmRepository : public std::enable_shared_from_this<FarmRepository>
{
public:
    FarmRepository(std::shared_ptr<api::ApiClient> api, std::shared_ptr<db::AppDatabase> database);

    // Sends the farm (name and state required) and gives the stored row.
    QCoro::Task<db::FarmRow> createFarm(QString code, QString name, QString state);

private:
    std::shared_ptr<api::ApiClient> m_api;
    std::shared_ptr<db::AppDatabase> m_database;
};

} // namespace bovira
