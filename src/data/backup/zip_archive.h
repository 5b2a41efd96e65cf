#pragma once

#include "util/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;

namespace bovira::backup {

// A ZIP that cannot be written or read: the text says what went wrong.
class ZipError : public BoviraException
{
public:
    using BoviraException::BoviraException;
};

// Close minizip's handles (zipFile, unzFile) when their owner lets go.
struct ZipHandleCloser
{
    void operator()(void *zip) const;
};
struct UnzipHandleCloser
{
    void operator()(void *unzip) const;
};

// Writes a ZIP archive to a seekable device: raw deflate at level 1, UTF-8
// names (flag bit 11), version fields 20, mode 0644, DOS time of `modified`,
// ZIP64 only for entries that need it.
class ZipWriter
{
public:
    explicit ZipWriter(QIODevice *device);
    // Without finish() the central directory is still written.
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    void addBytes(const QString &name, const QByteArray &bytes, const QDateTime &modified);
    // Streams a file into the archive.
    void addFile(const QString &name, const QString &path, const QDateTime &modified);
    // Writes the central directory. Nothing may be added afterwards.
    void finish();
    // The names of the entries added, in order.
    const QList<QString> &names() const { return m_names; }

private:
    void beginEntry(const QString &name, quint64 size, const QDateTime &modified);
    void write(const char *data, qint64 size);
    void endEntry();

    std::unique_ptr<void, ZipHandleCloser> m_zip;
    QList<QString> m_names;
};

struct ZipEntry
{
    QString name;
    quint64 size = 0;
    quint64 compressedSize = 0;
    bool isDirectory = false;
    quint64 positionInDirectory = 0;
    quint64 fileNumber = 0;
};

// Reads a ZIP archive from a seekable device.
class ZipReader
{
public:
    // Throws ZipError when the device holds no readable ZIP.
    explicit ZipReader(QIODevice *device);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    const QList<ZipEntry> &entries() const { return m_entries; }

    // Streams an entry's content to `sink`. Fails with ZipError when the
    // content is corrupt, differs from its stated size, or passes `maxBytes`.
    void read(const ZipEntry &entry, const std::function<void(const char *, qint64)> &sink, quint64 maxBytes);
    QByteArray readAll(const ZipEntry &entry, quint64 maxBytes);

private:
    std::unique_ptr<void, UnzipHandleCloser> m_unzip;
    QList<ZipEntry> m_entries;
};

// Reads the end record and the central directory of the archive on `device`
// back: gives what is wrong, or an empty text when the end record closes the
// file and the directory lists exactly `names`, in that order.
QString verifyWrittenArchive(QIODevice &device, const QList<QString> &names);

} // namespace bovira::backup
