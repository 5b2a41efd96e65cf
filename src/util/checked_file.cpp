#include "util/checked_file.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace bovira {

void ignoreFileSizeSignal()
{
#ifdef SIGXFSZ
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(SIGXFSZ, &ignored, nullptr);
#endif
}

CheckedFile::CheckedFile(const QString &path)
    : m_file(path)
{
}

bool CheckedFile::open()
{
    if (QFileInfo(m_file.fileName()).isSymLink()) {
        m_error = QStringLiteral("o caminho é um link simbólico");
        m_failed = true;
        return false;
    }
    if (!m_file.open(QIODevice::WriteOnly)) {
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

bool CheckedFile::write(const QByteArray &bytes)
{
    return write(bytes.constData(), bytes.size());
}

bool CheckedFile::write(const char *data, qint64 size)
{
    if (m_failed)
        return false;
    // A write that the file system cut short reports no reason; the rest,
    // written again, fails with the system's own.
    while (size > 0) {
        const qint64 written = m_file.write(data, size);
        if (written <= 0) {
            m_failed = true;
            m_error = m_file.error() == QFileDevice::NoError ? QStringLiteral("gravação incompleta")
                                                             : m_file.errorString();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool CheckedFile::commit(const Verifier &verify)
{
    if (m_failed || !m_file.isOpen()) {
        if (m_error.isEmpty())
            m_error = m_file.errorString();
        cancel();
        return false;
    }
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError) {
        // A flush that wrote part of what it held reports no reason ("Unknown
        // error"); the rest, flushed again, fails with the system's own (a
        // full disk: "No space left on device").
        m_file.flush();
        m_failed = true;
        m_error = m_file.errorString();
        cancel();
        return false;
    }
    if (verify) {
        // The temporary file is open for reading and writing; a second device
        // on its handle reads what the file system holds. Nothing is written
        // after this, so the shared file position does not matter.
        QFile written;
        QString problem;
        if (!written.open(m_file.handle(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            problem = QStringLiteral("não foi possível reler o arquivo gravado: ") + written.errorString();
        else if (!written.seek(0))
            problem = QStringLiteral("não foi possível reler o arquivo gravado: ") + written.errorString();
        else
            problem = verify(written);
        written.close();
        if (!problem.isEmpty()) {
            m_failed = true;
            m_error = problem;
            cancel();
            return false;
        }
    }
    if (!m_file.commit()) {
        m_failed = true;
        m_error = m_file.errorString();
        return false;
    }
    return true;
}

void CheckedFile::cancel()
{
    if (m_file.isOpen()) {
        m_file.cancelWriting();
        m_file.commit(); // closes and removes the temporary file
    }
}

QString CheckedFile::errorString() const
{
    return m_error.isEmpty() ? m_file.errorString() : m_error;
}

QString CheckedFile::deviceError() const
{
    return m_file.error() == QFileDevice::NoError ? QString() : m_file.errorString();
}

} // namespace bovira
