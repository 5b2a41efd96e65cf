/*
 * Writes and reads ZIP archives with minizip over a QIODevice instead of a named file. Both
 * classes give minizip the same callbacks, whose stream is the device itself, so the device must
 * be open, seekable and outlive the handle. The writer begins, fills and ends one entry at a time,
 * and finish() closes the archive; the reader lists the directory on construction and later jumps
 * to an entry by its saved position. verifyWrittenArchive() uses the reader to check the structure
 * of a finished archive.
 */
#include "data/backup/zip_archive.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace bovira::backup {

namespace {

constexpr int kCompressionLevel = 1;
constexpr uLong kVersion = 20;
// Bit 11 of an entry's flags, 2048, marks its name as UTF-8; beginEntry() sets it and decodeName()
// tests it.
constexpr uLong kUtf8NamesFlag = 1u << 11;
// The Unix mode sits in the upper 16 bits of the external attributes, hence the shift.
constexpr uLong kUnixMode0644 = 0644u << 16;
// Content moves in pieces of 262144 bytes, so streaming a file takes the same memory whatever its
// size.
constexpr qint64 kChunk = 256 * 1024;

// minizip's file functions over a QIODevice, handed in as the "file name".
voidpf ZCALLBACK deviceOpen(voidpf, const void *filename, int)
{
    // Nothing is opened: the pointer given to zipOpen2_64() or unzOpen2_64() is the device, and
    // returning it makes it the stream of the other callbacks.
    return const_cast<void *>(filename);
}

uLong ZCALLBACK deviceRead(voidpf, voidpf stream, void *buf, uLong size)
{
    const qint64 read = static_cast<QIODevice *>(stream)->read(static_cast<char *>(buf), qint64(size));
    // The unsigned result cannot carry -1, so an error becomes 0 bytes, which minizip sees as a
    // short read.
    return read < 0 ? 0 : uLong(read);
}

uLong ZCALLBACK deviceWrite(voidpf, voidpf stream, const void *buf, uLong size)
{
    // All of it: a write cut short (a full disk) goes on with the rest, so
    // that the device fails with the file system's reason.
    auto *device = static_cast<QIODevice *>(stream);
    const char *data = static_cast<const char *>(buf);
    uLong done = 0;
    while (done < size) {
        const qint64 written = device->write(data + done, qint64(size - done));
        // No progress ends the loop; the count returned is then below `size`, which tells minizip
        // that the write failed.
        if (written <= 0)
            break;
        done += uLong(written);
    }
    return done;
}

ZPOS64_T ZCALLBACK deviceTell(voidpf, voidpf stream)
{
    return ZPOS64_T(static_cast<QIODevice *>(stream)->pos());
}

long ZCALLBACK deviceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *device = static_cast<QIODevice *>(stream);
    qint64 target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        target = qint64(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        target = device->pos() + qint64(offset);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        target = device->size() + qint64(offset);
        break;
    default:
        return -1;
    }
    // minizip expects 0 for success and another value for failure, the reverse of seek()'s bool.
    return device->seek(target) ? 0 : -1;
}

int ZCALLBACK deviceClose(voidpf, voidpf)
{
    return 0; // the owner closes the device
}

int ZCALLBACK deviceError(voidpf, voidpf)
{
    return 0;
}

zlib_filefunc64_def deviceFunctions()
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = deviceOpen;
    functions.zread_file = deviceRead;
    functions.zwrite_file = deviceWrite;
    functions.ztell64_file = deviceTell;
    functions.zseek64_file = deviceSeek;
    functions.zclose_file = deviceClose;
    functions.zerror_file = deviceError;
    functions.opaque = nullptr;
    return functions;
}

QString decodeName(const QByteArray &raw, uLong flag)
{
    if (flag & kUtf8NamesFlag)
        return QString::fromUtf8(raw);
    // Old tools write code page 437; every ASCII name reads the same, and the
    // rest is kept readable rather than exact.
    const QString utf8 = QString::fromUtf8(raw);
    // Bytes that are not valid UTF-8 turn into replacement characters, and then the name is read
    // as Latin-1, where a byte has a character of its own: a lone 0xE9 becomes "é".
    return utf8.contains(QChar::ReplacementCharacter) ? QString::fromLatin1(raw) : utf8;
}

} // namespace

void ZipHandleCloser::operator()(void *zip) const
{
    zipClose(zip, nullptr);
}

void UnzipHandleCloser::operator()(void *unzip) const
{
    unzClose(unzip);
}

ZipWriter::ZipWriter(QIODevice *device)
{
    // A local table is enough, because minizip copies it into its handle.
    zlib_filefunc64_def functions = deviceFunctions();
    m_zip.reset(zipOpen2_64(device, APPEND_STATUS_CREATE, nullptr, &functions));
    if (!m_zip)
        throw ZipError(QStringLiteral("não foi possível começar o arquivo ZIP"));
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::beginEntry(const QString &name, quint64 size, const QDateTime &modified)
{
    // ZIP's DOS time has no time zone; by custom it is local time.
    const QDateTime local = modified.toLocalTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = uInt(local.time().second());
    info.tmz_date.tm_min = uInt(local.time().minute());
    info.tmz_date.tm_hour = uInt(local.time().hour());
    info.tmz_date.tm_mday = uInt(local.date().day());
    // minizip counts months from 0 and QDate from 1: March is 3 in QDate and 2 here.
    info.tmz_date.tm_mon = uInt(local.date().month() - 1);
    info.tmz_date.tm_year = uInt(local.date().year());
    info.external_fa = kUnixMode0644;
    const QByteArray utf8 = name.toUtf8();
    // ZIP64 records only where the sizes need them (deflate may add a little).
    const int zip64 = size >= 0xffffffffull - 0x100000ull ? 1 : 0;
    // From 4293918719 bytes on, 1 MiB below the 32-bit maximum, `zip64` is 1. The negative window
    // bits ask for raw deflate without a zlib header, as ZIP entries need, and the null password
    // leaves the entry unencrypted.
    const int rc = zipOpenNewFileInZip4_64(m_zip.get(), utf8.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           Z_DEFLATED, kCompressionLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, kVersion, kUtf8NamesFlag, zip64);
    if (rc != ZIP_OK)
        throw ZipError(QStringLiteral("não foi possível gravar %1 no arquivo ZIP (erro %2)").arg(name).arg(rc));
    m_names.append(name);
}

void ZipWriter::write(const char *data, qint64 size)
{
    while (size > 0) {
        // 600000 bytes go as 262144, 262144 and 75712. A size of 0 skips the loop and leaves the
        // entry empty.
        const unsigned part = unsigned(std::min<qint64>(size, kChunk));
        if (zipWriteInFileInZip(m_zip.get(), data, part) != ZIP_OK)
            throw ZipError(QStringLiteral("falha ao gravar o arquivo ZIP"));
        data += part;
        size -= part;
    }
}

void ZipWriter::endEntry()
{
    // minizip goes back to the entry's local header here to fill in the CRC and the sizes, one
    // reason why the device must be seekable.
    if (zipCloseFileInZip(m_zip.get()) != ZIP_OK)
        throw ZipError(QStringLiteral("falha ao fechar uma entrada do arquivo ZIP"));
}

void ZipWriter::addBytes(const QString &name, const QByteArray &bytes, const QDateTime &modified)
{
    beginEntry(name, quint64(bytes.size()), modified);
    write(bytes.constData(), bytes.size());
    endEntry();
}

void ZipWriter::addFile(const QString &name, const QString &path, const QDateTime &modified)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ZipError(QStringLiteral("não foi possível ler %1: %2").arg(path, file.errorString()));
    // The size given here just decides on ZIP64; what is stored is what the loop reads up to the
    // end of the file.
    beginEntry(name, quint64(file.size()), modified);
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            throw ZipError(QStringLiteral("não foi possível ler %1: %2").arg(path, file.errorString()));
        if (read == 0)
            break;
        write(buffer.constData(), read);
    }
    endEntry();
}

void ZipWriter::finish()
{
    // The handle is released before the result is known, so the destructor does not close it a
    // second time when this throws.
    const int rc = zipClose(m_zip.release(), nullptr);
    if (rc != ZIP_OK)
        throw ZipError(QStringLiteral("falha ao concluir o arquivo ZIP (erro %1)").arg(rc));
}

ZipReader::ZipReader(QIODevice *device)
{
    zlib_filefunc64_def functions = deviceFunctions();
    // Owned from here: a constructor that throws runs no destructor.
    m_unzip.reset(unzOpen2_64(device, &functions));
    if (!m_unzip)
        throw ZipError(QStringLiteral("o arquivo não é um ZIP legível"));

    unzFile unzip = m_unzip.get();
    int rc = unzGoToFirstFile(unzip);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        // The first call gives the name's length, the second fills the name in. A name of 9 bytes
        // gets a buffer of 10, and truncate() drops the closing zero.
        if (unzGetCurrentFileInfo64(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw ZipError(QStringLiteral("o diretório do ZIP está corrompido"));
        QByteArray raw(qsizetype(info.size_filename) + 1, '\0');
        if (unzGetCurrentFileInfo64(unzip, &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
            throw ZipError(QStringLiteral("o diretório do ZIP está corrompido"));
        raw.truncate(qsizetype(info.size_filename));
        unz64_file_pos position{};
        unzGetFilePos64(unzip, &position);
        ZipEntry entry;
        entry.name = decodeName(raw, info.flag);
        entry.size = info.uncompressed_size;
        entry.compressedSize = info.compressed_size;
        entry.isDirectory = entry.name.endsWith(QLatin1Char('/')) || entry.name.endsWith(QLatin1Char('\\'));
        // The position lets read() jump straight to the entry, and keeps two entries of the same
        // name apart.
        entry.positionInDirectory = position.pos_in_zip_directory;
        entry.fileNumber = position.num_of_file;
        m_entries.append(entry);
        rc = unzGoToNextFile(unzip);
    }
    // A directory read to its end stops with the end-of-list code; another code means that it
    // broke off.
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        throw ZipError(QStringLiteral("o diretório do ZIP está corrompido"));
}

ZipReader::~ZipReader() = default;

void ZipReader::read(const ZipEntry &entry, const std::function<void(const char *, qint64)> &sink, quint64 maxBytes)
{
    // Refused by the stated size before anything is inflated; the loop below checks the real
    // amount.
    if (entry.size > maxBytes)
        throw ZipError(QStringLiteral("%1 é grande demais (%2 bytes)").arg(entry.name).arg(entry.size));
    unzFile unzip = m_unzip.get();
    unz64_file_pos position{entry.positionInDirectory, entry.fileNumber};
    if (unzGoToFilePos64(unzip, &position) != UNZ_OK || unzOpenCurrentFile(unzip) != UNZ_OK)
        throw ZipError(QStringLiteral("não foi possível abrir %1 no ZIP").arg(entry.name));
    QByteArray buffer(kChunk, Qt::Uninitialized);
    quint64 total = 0;
    for (;;) {
        const int read = unzReadCurrentFile(unzip, buffer.data(), unsigned(buffer.size()));
        if (read < 0) {
            unzCloseCurrentFile(unzip);
            throw ZipError(QStringLiteral("%1 está corrompido no ZIP").arg(entry.name));
        }
        if (read == 0)
            break;
        total += quint64(read);
        // The stated size may lie: stop at it, whatever the data says.
        if (total > entry.size || total > maxBytes) {
            unzCloseCurrentFile(unzip);
            throw ZipError(QStringLiteral("%1 tem mais dados do que declara").arg(entry.name));
        }
        // The check comes first, so the sink gets no byte beyond either limit. It may already hold
        // earlier pieces when a later one fails, so its output counts only once read() returns.
        sink(buffer.constData(), read);
    }
    // minizip compares the CRC when an entry read to its end is closed, so damaged content may
    // show up as late as here. Content shorter than stated fails too.
    if (unzCloseCurrentFile(unzip) != UNZ_OK || total != entry.size)
        throw ZipError(QStringLiteral("%1 está corrompido no ZIP").arg(entry.name));
}

QByteArray ZipReader::readAll(const ZipEntry &entry, quint64 maxBytes)
{
    QByteArray bytes;
    // Taking the smaller number keeps a huge stated size from reserving memory beyond `maxBytes`.
    bytes.reserve(qsizetype(std::min(entry.size, maxBytes)));
    read(entry, [&bytes](const char *data, qint64 size) { bytes.append(data, size); }, maxBytes);
    return bytes;
}

QString verifyWrittenArchive(QIODevice &device, const QList<QString> &names)
{
    // The end record without a comment: signature, disk numbers, entry
    // counts, the directory's size and offset, the comment length.
    constexpr qint64 kEndRecordSize = 22;
    const QString damagedEnd = QStringLiteral("o registro final do ZIP gravado está danificado");
    const qint64 size = device.size();
    if (size < kEndRecordSize || !device.seek(size - kEndRecordSize))
        return damagedEnd;
    const QByteArray end = device.read(kEndRecordSize);
    if (end.size() != kEndRecordSize || !end.startsWith(QByteArray("PK\x05\x06", 4)))
        return damagedEnd;
    const auto *fields = reinterpret_cast<const uchar *>(end.constData());
    const quint32 directorySize = qFromLittleEndian<quint32>(fields + 12);
    // The directory must end where the end record begins: in a file of 1000 bytes with a directory
    // of 178, the offset has to be 800, since 800 + 178 = 1000 - 22. The sum is made in 64 bits so
    // that it cannot wrap.
    const quint32 directoryOffset = qFromLittleEndian<quint32>(fields + 16);
    const quint16 commentLength = qFromLittleEndian<quint16>(fields + 20);
    // With ZIP64 records the offset is in them; the reader checks those.
    if (commentLength != 0
        || (directoryOffset != 0xffffffffu && quint64(directoryOffset) + directorySize != quint64(size - kEndRecordSize)))
        return damagedEnd;
    try {
        // Walks the directory without inflating content, so this checks the structure and the
        // names, not the entries' data.
        const ZipReader reader(&device);
        QList<QString> listed;
        for (const ZipEntry &entry : reader.entries())
            listed.append(entry.name);
        if (listed != names)
            return QStringLiteral("o diretório do ZIP gravado não confere com o conteúdo");
    } catch (const ZipError &error) {
        return error.message();
    }
    return {};
}

} // namespace bovira::backup
