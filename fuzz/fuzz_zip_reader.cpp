// libFuzzer target for ZipReader: any bytes as an archive in memory. The
// reader either refuses them with a ZipError or lists entries whose content
// reads back, within a cap, exactly as long as each entry states.
#include "fuzz_check.h"
#include "data/backup/zip_archive.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using bovira::backup::ZipEntry;
using bovira::backup::ZipError;
using bovira::backup::ZipReader;

namespace {

// Well above the inputs libFuzzer makes, small enough that a bomb of many
// entries stays within the memory limit.
constexpr quint64 kEntryCap = 4ull << 20;

void readEntry(ZipReader &reader, const ZipEntry &entry)
{
    try {
        quint64 streamed = 0;
        reader.read(entry, [&streamed](const char *, qint64 size) {
            check(size > 0, "no empty chunks");
            streamed += quint64(size);
        }, kEntryCap);
        check(streamed == entry.size, "a read entry has its stated size");
        check(entry.size <= kEntryCap, "the cap holds");
    } catch (const ZipError &error) {
        check(!error.message().isEmpty(), "a refusal says why");
        return;
    }
    // A second read of the same entry, in one piece, gives the same length.
    try {
        check(quint64(reader.readAll(entry, kEntryCap).size()) == entry.size, "reads agree");
    } catch (const ZipError &) {
        check(false, "an entry read once reads again");
    }
}

} // namespace

// QBuffer warns of every seek past its end, which damaged archives ask for
// all the time; the warnings would only slow the run down.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        ZipReader reader(&buffer);
        for (const ZipEntry &entry : reader.entries())
            readEntry(reader, entry);
    } catch (const ZipError &error) {
        check(!error.message().isEmpty(), "a refusal says why");
    }
    return 0;
}
