#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <functional>

namespace bovira {

// Makes a write past the process's file-size limit (ulimit -f) fail with
// "File too large", told and handled like a full disk, instead of the system
// ending the process at that write (SIGXFSZ) with a file half written. Called
// once as the program starts.
void ignoreFileSizeSignal();

// The one way this program writes a file: into a temporary file beside the
// target that replaces it only when every write and the final flush went
// through. Qt 6.4's QSaveFile::commit() reports success when its last
// buffered write fails (a full disk leaves a 0-byte file in place of a good
// one), so commit() flushes and checks first. A symbolic link at the target
// is refused: the write would land wherever the link points.
class CheckedFile
{
public:
    explicit CheckedFile(const QString &path);

    // False, with errorString(), when the target is a link or the temporary
    // file cannot be made.
    bool open();
    // False when fewer bytes than given were taken; later writes and the
    // commit then fail too.
    bool write(const QByteArray &bytes);
    bool write(const char *data, qint64 size);
    // Reads back what reached the temporary file before it replaces the
    // target: gets the file, opened for reading, and gives what is wrong with
    // it, or an empty text when it is whole.
    using Verifier = std::function<QString(QIODevice &written)>;

    // Puts the file in place; false (and the target untouched) when any
    // write or the flush failed, or when `verify` finds the written file
    // wanting.
    bool commit(const Verifier &verify = {});
    // Drops what was written; the target stays as it was.
    void cancel();

    QString errorString() const;
    // The reason the file system gave for a write through device() that it
    // refused; empty when none was refused.
    QString deviceError() const;
    // For writers that take a device (the ZIP writer). What they write is
    // checked at commit(); a writer that writes all of what it has, again
    // after a write cut short, gets the file system's reason in
    // deviceError().
    QIODevice *device() { return &m_file; }

private:
    QSaveFile m_file;
    QString m_error;
    bool m_failed = false;
};

} // namespace bovira
