#include "data/auth/keychain_secure_store.h"

#include "data/auth/secure_store_exception.h"

#include <QCoroSignal>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

#include <memory>

namespace bovira {

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "bovira.keychain")

// Owns a job that this store started. A job is deleted only after it has
// finished: qtkeychain runs one job at a time and a job deleted while it runs
// could hold up the ones queued behind it. When the awaiting coroutine is
// dropped early, the job deletes itself once it finishes.
class JobHandle
{
public:
    explicit JobHandle(QKeychain::Job *job)
        : m_job(job)
        , m_finished(std::make_shared<bool>(false))
    {
        m_job->setAutoDelete(false);
        m_job->setInsecureFallback(false);
        // Direct, so the flag is right even before the queued wake-up of
        // the awaiting coroutine has run.
        QObject::connect(m_job, &QKeychain::Job::finished, m_job,
                         [finished = m_finished] { *finished = true; });
    }

    ~JobHandle()
    {
        if (*m_finished)
            m_job->deleteLater();
        else
            QObject::connect(m_job, &QKeychain::Job::finished, m_job, &QObject::deleteLater);
    }

    JobHandle(const JobHandle &) = delete;
    JobHandle &operator=(const JobHandle &) = delete;

    // Starts the job and waits for its end, without a nested event loop.
    QCoro::Task<> run()
    {
        // Job::start only queues the work, so the signal cannot be missed
        // before the wait below connects to it.
        m_job->start();
        co_await qCoro(m_job, &QKeychain::Job::finished);
    }

private:
    QKeychain::Job *m_job;
    std::shared_ptr<bool> m_finished;
};

QString reasonText(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("nenhum armazenamento seguro de credenciais disponível neste sistema");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("o acesso ao armazenamento seguro foi recusado pelo usuário");
    case QKeychain::AccessDenied:
        return QStringLiteral("o acesso ao armazenamento seguro foi negado");
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("a credencial não pôde ser apagada");
    case QKeychain::EntryNotFound:
        return QStringLiteral("a credencial não foi encontrada");
    case QKeychain::OtherError:
    case QKeychain::NoError:
        break;
    }
    return QStringLiteral("o armazenamento seguro de credenciais não está disponível ou está bloqueado");
}

// messageTemplate takes the key (%1) and the reason (%2); the value being
// read or written never goes into a message or the log.
[[noreturn]] void fail(const QString &messageTemplate, const QString &key, const QKeychain::Job &job)
{
    qCWarning(lcKeychain) << "keychain job for" << key << "failed with error" << int(job.error())
                          << job.errorString();
    throw SecureStoreException(messageTemplate.arg(key, reasonText(job.error())));
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    JobHandle handle(job);
    co_await handle.run();

    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(QStringLiteral("Não foi possível ler a credencial \"%1\" do armazenamento seguro: %2."), key, *job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    JobHandle handle(job);
    co_await handle.run();

    if (job->error() != QKeychain::NoError)
        fail(QStringLiteral("Não foi possível gravar a credencial \"%1\" no armazenamento seguro: %2."), key, *job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    JobHandle handle(job);
    co_await handle.run();

    // Removing a key that is not stored is no error.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(QStringLiteral("Não foi possível apagar a credencial \"%1\" do armazenamento seguro: %2."), key,
             *job);
}

} // namespace bovira
