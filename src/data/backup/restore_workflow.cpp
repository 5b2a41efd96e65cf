/*
 * Replaces the local data with that of an archive and puts the former data back when a step fails.
 * run() copies the archive into the exports folder, closes the database, has the backup service
 * place the files from the copy, then opens the database twice: once to relink the photos, once
 * more for the user to go on with. Until commit() the placed files can still be rolled back; a
 * failure before it leads to the undoing, a reopening and the same exception thrown again.
 */
#include "data/backup/restore_workflow.h"

#include "data/backup/local_backups.h"
#include "data/db/local_database.h"
#include "util/bovira_paths.h"
#include "util/clock.h"

#include <QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace bovira::backup {

namespace {

// Removes a file when the restore that made it ends, however it ends.
class RemovedAtEnd
{
public:
    explicit RemovedAtEnd(QString path) : m_path(std::move(path)) {}
    ~RemovedAtEnd() { remove(); }
    void remove() const
    {
        // The existence test makes a second call harmless: run() removes the copy itself on
        // success, and the destructor then finds nothing to do.
        if (QFileInfo::exists(m_path) && !QFile::remove(m_path))
            qDebug().noquote() << "Restauração: não foi possível apagar a cópia" << m_path;
    }
    RemovedAtEnd(const RemovedAtEnd &) = delete;
    RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;

private:
    QString m_path;
};

// Runs on a worker: copies the archive; gives the error, or nothing.
QString copyArchive(const QString &from, const QString &to)
{
    QFile source(from);
    if (source.copy(to))
        return {};
    const QString error = source.errorString();
    QFile::remove(to); // a partial copy
    return error;
}

QString ownerIdentity(const QString &name)
{
    // " Ana " and "ANA" both become "ana".
    return name.trimmed().toCaseFolded();
}

} // namespace

RestoreWorkflow::RestoreWorkflow(BackupService service, std::function<void()> databaseChanged)
    : m_service(std::move(service))
    , m_databaseChanged(std::move(databaseChanged))
{
}

void RestoreWorkflow::announce()
{
    if (m_databaseChanged)
        m_databaseChanged();
}

std::optional<QString> RestoreWorkflow::otherOwner(const BackupManifest &manifest, const std::optional<QString> &user)
{
    if (!manifest.username || manifest.username->trimmed().isEmpty())
        return std::nullopt;
    // Without a signed-in user this match is skipped, so an archive that names somebody counts as
    // another owner's.
    if (user && ownerIdentity(*user) == ownerIdentity(*manifest.username))
        return std::nullopt;
    return manifest.username->trimmed();
}

QString RestoreWorkflow::missingArchiveText(const QString &path)
{
    return QStringLiteral("Arquivo não encontrado:\n") + path
           + QStringLiteral("\n\nUse as listas de manuais ou automáticos abaixo, ou copie o .hbx para Downloads.");
}

QCoro::Task<QString> RestoreWorkflow::makeWorkingCopy(QString archivePath, QString folder)
{
    if (!QFileInfo(archivePath).isFile())
        throw BackupException(missingArchiveText(archivePath));
    // A copy made in the same millisecond takes the next free one.
    qint64 stamp = Clock::current().nowUtc().toMSecsSinceEpoch();
    QString copy;
    do {
        // The stamp grows by one per round: if the name ending in 1000 is taken, 1001 is tried
        // next.
        copy = QDir(folder).filePath(LocalBackups::kWorkingCopyPrefix + QString::number(stamp++)
                                     + QStringLiteral(".hbx"));
    } while (QFileInfo::exists(copy));
    // Runs on a pool thread, so a large archive does not block the caller's thread; copyArchive()
    // hands its failure back as text instead of throwing.
    const QString error = co_await QtConcurrent::run(copyArchive, archivePath, copy);
    if (!error.isEmpty())
        throw BackupException(QStringLiteral("Falha ao copiar o backup: ") + error);
    co_return copy;
}

QCoro::Task<RestoreReport> RestoreWorkflow::run(QString archivePath, std::optional<QString> user,
                                                std::optional<QString> storedUser)
{
    // Nothing is closed or replaced for nobody: the restored file would have
    // no user to open it for.
    if (!user || user->trimmed().isEmpty())
        throw BackupException(kNoUserText);
    const QString name = user->trimmed();
    const QString copy = co_await makeWorkingCopy(archivePath, BoviraPaths::exportsDir());
    const RemovedAtEnd dropCopy(copy);

    co_await db::LocalDatabase::disposeInstance();
    co_await m_service.pause(kAfterCloseWait);

    // Declared outside the try so that the undoing can reach it. It stays null when placeRestore()
    // throws, and then there is nothing here to roll back.
    std::unique_ptr<PlacedRestore> placed;
    RestoreReport report;
    std::exception_ptr failure;
    try {
        placed = co_await m_service.placeRestore(copy);
        report.manifest = placed->manifest();
        std::shared_ptr<db::AppDatabase> database = co_await db::LocalDatabase::reopenWritableForUser(name);
        announce();
        report.relinkedPhotos = m_service.relinkLocalPhotos(*database);
        // This reference must go before the closing, or it would keep the first database object
        // alive.
        database.reset();
        co_await db::LocalDatabase::disposeInstance();
        co_await m_service.pause(kBeforeReopenWait);
        co_await db::LocalDatabase::reopenWritableForUser(name);
        announce();
        // Comes last, so that a failure in either opening or in the relinking can still be rolled
        // back.
        placed->commit();
    } catch (...) {
        // C++ allows no co_await in a handler, so the exception is kept and the undoing, which
        // awaits, runs after it.
        failure = std::current_exception();
    }
    if (!failure) {
        // The last of the restore's files goes, then the mark that it was kept.
        dropCopy.remove();
        placed->finish();
        co_return report;
    }

    // The restored files go and the previous ones come back, then the
    // database opens again.
    try {
        if (placed) {
            // The restored database may be open by now; it is closed before its files are
            // exchanged.
            co_await db::LocalDatabase::disposeInstance();
            co_await placed->rollBack();
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << "Restauração: falha ao desfazer:" << error.what();
    }
    placed.reset();
    try {
        if (storedUser && !storedUser->trimmed().isEmpty())
            co_await db::LocalDatabase::openForUser(*storedUser, true);
        else if (!db::LocalDatabase::isOpen())
            db::LocalDatabase::instance();
    } catch (const std::exception &error) {
        qDebug().noquote() << "Restauração: falha ao reabrir o banco:" << error.what();
    }
    announce();
    // The caller learns why the restore failed; errors of the undoing and the reopening were just
    // logged above.
    std::rethrow_exception(failure);
}

} // namespace bovira::backup
