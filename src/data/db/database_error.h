#pragma once

#include "util/errors.h"

namespace bovira::db {

// A failure of the local database: SQLite's own errors, a closed database,
// a failed schema creation or upgrade, a row that cannot be mapped.
class DatabaseException : public BoviraException
{
public:
    explicit DatabaseException(QString message, int sqliteCode = 0)
        : BoviraException(std::move(message)), m_sqliteCode(sqliteCode) {}
    // SQLite's extended result code, 0 when the error did not come from SQLite.
    int sqliteCode() const { return m_sqliteCode; }

private:
    int m_sqliteCode;
};

// A change set that cannot be written: a required column is missing.
class InvalidDataException : public DatabaseException
{
public:
    using DatabaseException::DatabaseException;
};

} // namespace bovira::db
