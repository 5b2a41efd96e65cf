#include "data/map/tile_cache.h"
#include "util/checked_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QUrlQuery>
#include <QUuid>
#include <QWaitCondition>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace bovira::map {

namespace {

// RFC 4122's URL namespace.
const QUuid kUrlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
const QString kGoogleWithoutStyle = QStringLiteral("g");

QMutex &sessionsLock()
{
    static QMutex lock;
    return lock;
}

QHash<QString, QString> &sessionStyles()
{
    static QHash<QString, QString> styles;
    return styles;
}

bool isUnder(const QUrl &url, const QUrl &base)
{
    if (base.host().isEmpty() || url.host().compare(base.host(), Qt::CaseInsensitive) != 0)
        return false;
    if (url.port(-1) != base.port(-1))
        return false;
    QString prefix = base.path();
    if (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return prefix.isEmpty() || url.path() == prefix || url.path().startsWith(prefix + QLatin1Char('/'));
}

// --- tile files ----------------------------------------------------------------
// "BVT1", the tile's length (8 bytes, little-endian), its MD5 (16 bytes), the tile.

constexpr char kMagic[] = {'B', 'V', 'T', '1'};
constexpr qint64 kMagicBytes = 4;
constexpr qint64 kLengthBytes = 8;
constexpr qint64 kDigestBytes = 16;
constexpr qint64 kHeaderBytes = kMagicBytes + kLengthBytes + kDigestBytes;
const QString kSuffix = QStringLiteral(".tile");

QByteArray digestOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

QByteArray headerFor(const QByteArray &payload)
{
    QByteArray header(kMagic, kMagicBytes);
    char length[kLengthBytes];
    qToLittleEndian<quint64>(quint64(payload.size()), length);
    header.append(length, kLengthBytes);
    header.append(digestOf(payload));
    return header;
}

// The most a tile file may hold; anything larger is not a tile of ours.
constexpr qint64 kMaxFileBytes = kHeaderBytes + TileCache::kMaxTileBytes;

// What a tile's path holds: nothing, something that is not a regular file
// (a folder, a link, a FIFO, a device), a file that is no whole tile, a tile.
enum class FileState { Missing, NotAFile, Damaged, Whole };

// What stands at the path itself, a link not followed.
FileState entryAt(const QFileInfo &info)
{
    if (info.isSymLink())
        return FileState::NotAFile;
    if (!info.exists())
        return FileState::Missing;
    return info.isFile() ? FileState::Whole : FileState::NotAFile;
}

// Opens a regular file for reading, never through a link and never in a way
// that waits: something swapped in after the check (a FIFO would block an
// ordinary open until a writer comes) is refused. Gives its size.
bool openRegularFile(QFile &file, const QString &path, qint64 *size)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    *size = qint64(status.st_size);
    return true;
#else
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *size = file.size();
    return true;
#endif
}

FileState readTile(const QString &path, QByteArray *payload)
{
    const QFileInfo info(path);
    if (const FileState entry = entryAt(info); entry != FileState::Whole)
        return entry;
    if (info.size() > kMaxFileBytes)
        return FileState::Damaged;
    QFile file;
    qint64 size = 0;
    if (!openRegularFile(file, path, &size))
        return FileState::Missing;
    if (size > kMaxFileBytes)
        return FileState::Damaged;
    const QByteArray data = file.read(kMaxFileBytes + 1);
    if (data.size() > kMaxFileBytes || data.size() < kHeaderBytes
        || !data.startsWith(QByteArrayView(kMagic, kMagicBytes)))
        return FileState::Damaged;
    const quint64 length = qFromLittleEndian<quint64>(data.constData() + kMagicBytes);
    if (length != quint64(data.size() - kHeaderBytes))
        return FileState::Damaged;
    const QByteArrayView tile(data.constData() + kHeaderBytes, data.size() - kHeaderBytes);
    if (digestOf(tile) != QByteArrayView(data.constData() + kMagicBytes + kLengthBytes, kDigestBytes))
        return FileState::Damaged;
    if (payload)
        *payload = tile.toByteArray();
    return FileState::Whole;
}

} // namespace

// --- keys ------------------------------------------------------------------------

void BoviraTileCache::registerSession(const QString &style, const QString &session)
{
    const QString trimmed = session.trimmed();
    if (trimmed.isEmpty())
        return;
    const QMutexLocker locker(&sessionsLock());
    sessionStyles().insert(trimmed, style);
}

QString BoviraTileCache::styleOfSession(const QString &session)
{
    const QMutexLocker locker(&sessionsLock());
    return sessionStyles().value(session.trimmed());
}

QString BoviraTileCache::cacheKeyForTileUrl(const QString &url, const QUrl &googleTilesBase)
{
    QString text = url;
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid()) {
        const QString host = parsed.host();
        const QString path = parsed.path();
        if (isUnder(parsed, googleTilesBase)) {
            QString style = styleOfSession(QUrlQuery(parsed).queryItemValue(QStringLiteral("session"), QUrl::FullyDecoded));
            if (style.isEmpty())
                style = kGoogleWithoutStyle;
            text = style + QLatin1Char('|') + host + QLatin1Char('|') + path;
        } else {
            text = host + QLatin1Char('|') + path;
        }
    }
    return QUuid::createUuidV5(kUrlNamespace, text).toString(QUuid::WithoutBraces);
}

// --- the disk cache --------------------------------------------------------------

// What the cache object and its file work share. File work runs one task at
// a time (workLock); the counters are read from any thread.
class TileCache::State
{
public:
    State(QString directory, qint64 limit)
        : dir(std::move(directory))
        , maxBytes(limit)
    {
    }

    QString pathFor(const QString &key) const
    {
        return dir + QLatin1Char('/') + key.left(2) + QLatin1Char('/') + key + kSuffix;
    }

    // Reads the folder once, before the first task: the stored tiles, oldest
    // use first (their files' modification times), and removes what a write
    // cut short left behind.
    void ensureScanned()
    {
        if (scanned)
            return;
        scanned = true;
        struct Found
        {
            QString key;
            qint64 bytes;
            QDateTime modified;
        };
        std::vector<Found> found;
        const QDir root(dir);
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink()) {
                QFile::remove(info.absoluteFilePath()); // the link itself; never a tile of ours
                continue;
            }
            const QStringList parts = root.relativeFilePath(info.absoluteFilePath()).split(QLatin1Char('/'));
            if (parts.size() != 2 || parts.front().size() != 2)
                continue; // not in one of the cache's folders: not ours to judge
            const QString folder = parts.front();
            const QString name = parts.back();
            const QString key = name.endsWith(kSuffix) ? name.chopped(kSuffix.size()) : QString();
            if (key.isEmpty() || !isValidKey(key) || key.left(2) != folder || info.size() > kMaxFileBytes) {
                QFile::remove(info.absoluteFilePath());
                continue;
            }
            found.push_back(Found{key, info.size(), info.lastModified()});
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Found &a, const Found &b) { return a.modified < b.modified; });
        for (const Found &tile : found)
            remember(tile.key, tile.bytes);
        evict();
    }

    void remember(const QString &key, qint64 bytes)
    {
        forget(key);
        const quint64 stamp = nextStamp++;
        entries.insert(key, Entry{bytes, stamp});
        byAge.emplace(stamp, key);
        total.fetch_add(bytes);
    }

    void forget(const QString &key)
    {
        const auto it = entries.constFind(key);
        if (it == entries.constEnd())
            return;
        byAge.erase(it->stamp);
        total.fetch_sub(it->bytes);
        entries.erase(it);
    }

    // Least recently used out first, until the total fits.
    void evict()
    {
        while (total.load() > maxBytes && !byAge.empty()) {
            const QString key = byAge.begin()->second;
            QFile::remove(pathFor(key));
            forget(key);
        }
    }

    void write(const QString &key, const QByteArray &payload)
    {
        if (!enabled.load())
            return;
        const qint64 bytes = fileBytes(payload.size());
        if (bytes > maxBytes || payload.size() > kMaxTileBytes)
            return;
        const QString path = pathFor(key);
        const QString folder = QFileInfo(path).absolutePath();
        // Never written through a link: a linked folder is replaced by one
        // of our own.
        if (QFileInfo(folder).isSymLink() && !QFile::remove(folder)) {
            disable(QStringLiteral("pasta é um link e não pôde ser trocada"));
            return;
        }
        if (!QDir().mkpath(folder)) {
            disable(QStringLiteral("pasta não pôde ser criada"));
            return;
        }
        // Something other than a tile file at the path (planted, not a
        // failing disk) keeps this one tile out, never the cache: a link, a
        // FIFO or a device is removed (the link itself), a folder is left.
        const QFileInfo existing(path);
        if (entryAt(existing) == FileState::NotAFile) {
            if (existing.isDir() && !existing.isSymLink())
                return;
            if (!QFile::remove(path))
                return;
        }
        CheckedFile file(path);
        if (!file.open()) {
            disable(file.errorString());
            return;
        }
        // A write cut short (a quota reached) may report no error: count.
        const QByteArray header = headerFor(payload);
        if (!file.write(header) || !file.write(payload) || !file.commit()) {
            disable(file.errorString());
            return;
        }
        remember(key, bytes);
        evict();
    }

    // A tile read again counts as just used, in memory and, through its
    // file's modification time, for the next start.
    void touch(const QString &key)
    {
        const auto it = entries.find(key);
        if (it == entries.end())
            return;
        byAge.erase(it->stamp);
        it->stamp = nextStamp++;
        byAge.emplace(it->stamp, key);
        QFile file(pathFor(key));
        if (entryAt(QFileInfo(file.fileName())) == FileState::Whole
            && file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }

    // Removes a damaged tile file, unless it was written anew meanwhile.
    void removeIfDamaged(const QString &key)
    {
        const QString path = pathFor(key);
        if (readTile(path, nullptr) != FileState::Damaged)
            return;
        QFile::remove(path);
        forget(key);
    }

    void disable(const QString &reason)
    {
        if (enabled.exchange(false))
            qWarning().noquote() << QStringLiteral("map/tile-cache: gravação falhou, cache de mapas desativado: ")
                                        + reason;
    }

    const QString dir;
    const qint64 maxBytes;
    std::atomic<bool> enabled{true};
    std::atomic<bool> closing{false};
    std::atomic<qint64> total{0};

    // Held by each task while it runs.
    QMutex workLock;
    bool scanned = false;
    struct Entry
    {
        qint64 bytes;
        quint64 stamp;
    };
    QHash<QString, Entry> entries;
    std::map<quint64, QString> byAge;
    quint64 nextStamp = 1;

    // Tasks asked for and not yet ended.
    QMutex pendingLock;
    QWaitCondition idle;
    int pending = 0;
};

TileCache::TileCache(QString directory, qint64 maxBytes, QThreadPool *pool)
    : m_state(std::make_shared<State>(std::move(directory), maxBytes))
    , m_pool(pool)
{
    if (!m_pool) {
        m_ownPool = std::make_unique<QThreadPool>();
        m_ownPool->setMaxThreadCount(1);
        m_ownPool->setObjectName(QStringLiteral("tile-cache"));
        m_pool = m_ownPool.get();
    }
    // The folder is read at once, off this thread.
    post([](State &) {});
}

TileCache::~TileCache()
{
    m_state->closing.store(true);
    waitForWrites();
}

qint64 TileCache::fileBytes(qint64 payloadBytes)
{
    return kHeaderBytes + payloadBytes;
}

bool TileCache::isValidKey(const QString &key)
{
    if (key.size() < 2 || key.size() > 100)
        return false;
    return std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
    });
}

void TileCache::post(std::function<void(State &)> work)
{
    {
        const QMutexLocker locker(&m_state->pendingLock);
        ++m_state->pending;
    }
    m_pool->start([state = m_state, work = std::move(work)] {
        if (!state->closing.load()) {
            const QMutexLocker locker(&state->workLock);
            state->ensureScanned();
            work(*state);
        }
        const QMutexLocker locker(&state->pendingLock);
        if (--state->pending == 0)
            state->idle.wakeAll();
    });
}

std::optional<QByteArray> TileCache::lookup(const QString &key)
{
    if (!isValidKey(key))
        return std::nullopt;
    QByteArray payload;
    switch (readTile(m_state->pathFor(key), &payload)) {
    case FileState::Missing:
    case FileState::NotAFile: // replaced when the tile is stored again
        return std::nullopt;
    case FileState::Damaged:
        post([key](State &state) { state.removeIfDamaged(key); });
        return std::nullopt;
    case FileState::Whole:
        break;
    }
    post([key](State &state) { state.touch(key); });
    return payload;
}

void TileCache::store(const QString &key, const QByteArray &bytes)
{
    if (!isValidKey(key) || !m_state->enabled.load() || bytes.size() > kMaxTileBytes
        || fileBytes(bytes.size()) > m_state->maxBytes)
        return;
    post([key, bytes](State &state) { state.write(key, bytes); });
}

bool TileCache::isEnabled() const
{
    return m_state->enabled.load();
}

qint64 TileCache::totalBytes() const
{
    return m_state->total.load();
}

qint64 TileCache::maxBytes() const
{
    return m_state->maxBytes;
}

QString TileCache::directory() const
{
    return m_state->dir;
}

bool TileCache::waitForWrites(int msecs)
{
    QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(msecs));
    QMutexLocker locker(&m_state->pendingLock);
    while (m_state->pending > 0) {
        if (!m_state->idle.wait(&m_state->pendingLock, deadline))
            return false;
    }
    return true;
}

} // namespace bovira::map
