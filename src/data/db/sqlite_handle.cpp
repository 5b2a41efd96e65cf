#include "data/db/sqlite_handle.h"

#include "data/db/whole_page_log.h"

#include <QStringEncoder>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>

namespace bovira::db {

namespace {

// Texts up to this many UTF-16 units are converted to UTF-8 here, into a
// buffer that the statement keeps; longer ones SQLite converts itself.
constexpr qsizetype kUtf8BufferLimit = 4096;

// The system's error number behind the connection's failure: recorded with
// it, or else (a failure the connection did not record) the last one of
// the database file or its log. 0 when none is known.
int systemErrorOf(sqlite3 *db, bool recorded)
{
    if (!db)
        return 0;
    if (recorded && sqlite3_system_errno(db) != 0)
        return sqlite3_system_errno(db);
    for (const int op : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
        sqlite3_file *file = nullptr;
        int error = 0;
        if (sqlite3_file_control(db, "main", op, &file) == SQLITE_OK && file && file->pMethods
            && file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error) == SQLITE_OK && error != 0)
            return error;
    }
    return 0;
}

// A failure of the disk or the file in words; otherwise the connection's
// own message where its last error is `code`, or (a call that reports a
// failure without recording it, such as flushing the page cache) SQLite's
// words for the code.
QString errorText(sqlite3 *db, int code)
{
    const bool recorded = db && (sqlite3_errcode(db) & 0xff) == (code & 0xff);
    if (isDiskFailure(code))
        return QStringLiteral("Erro no banco local: ") + sqliteFailureReason(code, systemErrorOf(db, recorded));
    const char *message = recorded ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return QStringLiteral("SQLite error %1: %2").arg(code).arg(QString::fromUtf8(message));
}

} // namespace

bool isDiskFailure(int code)
{
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

QString sqliteFailureReason(int code, int systemError)
{
    const int kind = code & 0xff;
    QString reason;
    // What the system said of the call that failed tells most.
    if (kind == SQLITE_IOERR || kind == SQLITE_FULL || kind == SQLITE_CANTOPEN || kind == SQLITE_READONLY) {
        switch (systemError) {
        case ENOSPC:
            reason = QStringLiteral("o disco está cheio");
            break;
        case EDQUOT:
            reason = QStringLiteral("a cota de disco do usuário acabou");
            break;
        case EFBIG:
            reason = QStringLiteral("o arquivo passou do tamanho que o sistema permite");
            break;
        case EROFS:
            reason = QStringLiteral("o disco só permite leitura");
            break;
        case EACCES:
        case EPERM:
            reason = QStringLiteral("sem permissão para gravar no disco");
            break;
        default:
            break;
        }
    }
    if (reason.isEmpty()) {
        switch (kind) {
        case SQLITE_FULL:
            reason = QStringLiteral("o disco está cheio");
            break;
        case SQLITE_IOERR:
            reason = QStringLiteral("erro de leitura ou gravação no disco");
            break;
        case SQLITE_CANTOPEN:
            reason = QStringLiteral("não foi possível abrir o arquivo");
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            reason = QStringLiteral("sem permissão para gravar");
            break;
        case SQLITE_NOMEM:
            reason = QStringLiteral("memória insuficiente");
            break;
        case SQLITE_CORRUPT:
            reason = QStringLiteral("o banco local está corrompido");
            break;
        case SQLITE_NOTADB:
            reason = QStringLiteral("o arquivo não é um banco de dados");
            break;
        default:
            reason = QString::fromUtf8(sqlite3_errstr(code));
            break;
        }
        if (systemError != 0 && systemError != EIO
            && (kind == SQLITE_IOERR || kind == SQLITE_FULL || kind == SQLITE_CANTOPEN))
            reason += QStringLiteral(": ") + qt_error_string(systemError);
    }
    return reason + QStringLiteral(" (SQLite %1)").arg(code);
}

const char *processLocalVfs()
{
    static const char *const name = []() -> const char * {
        sqlite3_vfs *excl = sqlite3_vfs_find("unix-excl");
        if (!excl)
            return nullptr;
        // Never destroyed: a connection may close after static destruction.
        static auto *layer = new WholePageLogVfs(excl, "bovira-unix-excl");
        return layer->name();
    }();
    return name;
}

const SqlValue &SqlRow::value(QStringView name) const
{
    static const SqlValue null;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i) == name)
            return values.at(std::size_t(i));
    }
    return null;
}

bool SqlRow::contains(QStringView name) const
{
    for (const QString &n : names) {
        if (n == name)
            return true;
    }
    return false;
}

Connection::Connection(const QString &path, Mode mode)
{
    int flags = SQLITE_OPEN_NOMUTEX;
    QByteArray name = path.toUtf8();
    const char *vfs = nullptr;
    if (mode == Mode::ReadWriteCreate) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        vfs = processLocalVfs();
    } else {
        // "immutable" reads the file as it stands: no locks, no journal or
        // write-ahead companions looked for or made beside it.
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = QUrl::fromLocalFile(path).toEncoded() + "?immutable=1";
    }
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, vfs);
    if (rc != SQLITE_OK) {
        const QString text = errorText(m_db, rc);
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DatabaseException(text, code);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A double-quoted name that matches no column is an error, never a string.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

Connection::~Connection()
{
    sqlite3_close_v2(m_db);
}

void Connection::exec(const QByteArray &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        throwLastError(rc, sql);
}

bool Connection::isReadOnly(const QByteArray &sql) const
{
    const char *next = sql.constData();
    const char *end = next + sql.size();
    while (next < end) {
        sqlite3_stmt *statement = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(m_db, next, int(end - next), &statement, &tail) != SQLITE_OK)
            return false;
        const bool readOnly = !statement || sqlite3_stmt_readonly(statement);
        sqlite3_finalize(statement);
        if (!readOnly)
            return false;
        if (!tail || tail == next)
            break;
        next = tail;
    }
    return true;
}

qint64 Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

int Connection::changes() const
{
    return sqlite3_changes(m_db);
}

void Connection::throwLastError(int code, const QByteArray &context) const
{
    Q_UNUSED(context);
    const bool recorded = (sqlite3_errcode(m_db) & 0xff) == (code & 0xff);
    throw DatabaseException(errorText(m_db, code), recorded ? sqlite3_extended_errcode(m_db) : code);
}

Statement::Statement(Connection &connection, const QByteArray &sql, bool persistent)
    : m_connection(connection)
    , m_sql(sql)
{
    const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
    const int rc = sqlite3_prepare_v3(connection.handle(), sql.constData(), int(sql.size()), flags,
                                      &m_statement, nullptr);
    if (rc != SQLITE_OK)
        connection.throwLastError(rc, sql);
    // Made once: a buffer bound must never move (a short text lives inside it).
    m_utf8.resize(std::size_t(sqlite3_bind_parameter_count(m_statement)));
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

void Statement::bindNull(int position)
{
    sqlite3_bind_null(m_statement, position);
}

void Statement::bind(int position, qint64 value)
{
    sqlite3_bind_int64(m_statement, position, value);
}

void Statement::bind(int position, double value)
{
    sqlite3_bind_double(m_statement, position, value);
}

void Statement::bind(int position, const QString &value)
{
    if (value.size() > kUtf8BufferLimit || position < 1 || std::size_t(position) > m_utf8.size()) {
        // The length is given, so the text needs no terminating zero (utf16()
        // would copy a literal's text to add one).
        sqlite3_bind_text16(m_statement, position, value.constData(), int(value.size() * sizeof(char16_t)),
                            SQLITE_STATIC);
        return;
    }
    std::string &buffer = m_utf8[std::size_t(position - 1)];
    // At most three bytes for each UTF-16 unit. Grown only: the length bound
    // is given, and filling the buffer again would cost as much as the text.
    const qsizetype size = value.size();
    if (buffer.size() < std::size_t(size) * 3)
        buffer.resize(std::size_t(size) * 3);
    // Most texts are ASCII, whose units are their own UTF-8 bytes: those go
    // over one by one (a converter costs more than such a short text). The
    // first other unit, and everything after it, goes through the converter.
    const char16_t *units = reinterpret_cast<const char16_t *>(value.constData());
    char *out = buffer.data();
    qsizetype ascii = 0;
    for (; ascii < size && units[ascii] < 0x80; ++ascii)
        out[ascii] = char(units[ascii]);
    char *end = out + ascii;
    if (ascii < size) {
        // Stateless: a text ending in half a surrogate pair is converted
        // whole (the half becomes a replacement character) rather than held
        // back.
        QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        end = encoder.appendToBuffer(end, QStringView(value).sliced(ascii));
    }
    sqlite3_bind_text(m_statement, position, buffer.data(), int(end - buffer.data()), SQLITE_STATIC);
}

void Statement::bind(int position, const SqlValue &value)
{
    std::visit(
        [&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                bindNull(position);
            else
                bind(position, v);
        },
        value);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    sqlite3_reset(m_statement);
    m_connection.throwLastError(rc, m_sql);
}

void Statement::execute()
{
    while (step()) {
    }
    reset();
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 Statement::int64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString Statement::text(int column) const
{
    // The file is UTF-8: reading UTF-8 spares SQLite a conversion and an allocation.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    const int bytes = sqlite3_column_bytes(m_statement, column);
    if (bytes == 0)
        return QString();
    return QString::fromUtf8(data, bytes);
}

QByteArrayView Statement::utf8(int column) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return data ? QByteArrayView(data, sqlite3_column_bytes(m_statement, column)) : QByteArrayView();
}

bool Statement::readText(int column, QString &out) const
{
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!data)
        return false; // NULL (or out of memory, which SQLite reports the same way)
    const int bytes = sqlite3_column_bytes(m_statement, column);
    out = bytes == 0 ? QString() : QString::fromUtf8(data, bytes);
    return true;
}

Statement::StorageClass Statement::storageClass(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return StorageClass::Integer;
    case SQLITE_FLOAT:
        return StorageClass::Real;
    case SQLITE_NULL:
        return StorageClass::Null;
    case SQLITE_BLOB:
        return StorageClass::Blob;
    default:
        return StorageClass::Text;
    }
}

QByteArray Statement::bytes(int column) const
{
    const bool blob = sqlite3_column_type(m_statement, column) == SQLITE_BLOB;
    const auto *data = blob ? static_cast<const char *>(sqlite3_column_blob(m_statement, column))
                            : reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return size == 0 ? QByteArray() : QByteArray(data, size);
}

SqlValue Statement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return int64(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_NULL:
        return std::monostate{};
    default:
        return text(column);
    }
}

SqlRow Statement::row() const
{
    SqlRow row;
    const int count = columnCount();
    row.names.reserve(count);
    row.values.reserve(count);
    for (int i = 0; i < count; ++i) {
        row.names.append(columnName(i));
        row.values.push_back(value(i));
    }
    return row;
}

} // namespace bovira::db
