/*
 * Runs animal photos through compression, the photo folder, the cattle row and the upload queue,
 * and checks that these agree after success, refusal and a failed commit. Helpers build pictures
 * in memory, picked() writes them outside the photo folder, and the repository takes them from
 * there; the tests then read back the row, the queue and the folder. The slots share one temporary
 * data root, clock, database and repository, which init() makes anew and cleanup() drops in
 * reverse order. Failure tests take copies of the state before the call and compare them
 * afterwards. QTest feeds the rows of a slot ending in _data to the slot named without that
 * ending, and runPhotoTests() starts the whole set.
 */
#include "data/cattle/cattle_repository.h"
#include "data/db/app_database.h"
#include "data/db/local_database.h"
#include "data/db/queue_contract.h"
#include "data/db/sqlite_handle.h"
#include "data/media/captured_photo.h"
#include "data/media/photo_store.h"
#include "support/fixed_clock.h"
#include "support/run_task.h"
#include "support/schema_template.h"
#include "support/temp_data_root.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace bovira;
using namespace bovira::db;

namespace {

// The fixed clock starts at kNow while seeded rows and queue entries mostly carry kEarlier, so a
// row stamped kNow shows that the repository wrote it.
const QDateTime kNow = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
const QDateTime kEarlier = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Encodes in memory. The default quality of 90 differs on purpose from the 80 expected of stored
// photos: a picture passed through unchanged can then be told from a re-encoded one by its
// quantisation table.
QByteArray encode(const QImage &image, const char *format, int quality = 90)
{
    // The buffer writes into this array through a pointer, so the array has to be declared first
    // and outlive it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A picture whose left half is red and right half blue.
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter painter(&image);
    // Integer division puts the border at width / 2: for 4000 pixels, x = 0 to 1999 is red and x =
    // 2000 onwards stays blue.
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    return image;
}

QByteArray jpegOf(int width, int height)
{
    return encode(halves(width, height), "jpeg");
}

// The JPEG with an EXIF block whose orientation is `orientation`.
QByteArray withExifOrientation(const QByteArray &jpeg, quint8 orientation)
{
    // The explicit lengths here and below keep the zero bytes, at which a plain C string would
    // end.
    QByteArray tiff = QByteArray("MM\x00\x2A\x00\x00\x00\x08", 8); // big-endian, first IFD at 8
    tiff += QByteArray("\x00\x01", 2);                                // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);        // Orientation, SHORT, 1 value
    // A SHORT sits at the front of the four-byte value field, so orientation 6 is written as 00 06
    // 00 00.
    tiff += QByteArray(1, '\x00') + char(orientation) + QByteArray(2, '\x00');
    tiff += QByteArray(4, '\x00'); // no next IFD
    const QByteArray body = QByteArray("Exif\x00\x00", 6) + tiff;
    // The segment length counts its own two bytes but not the marker. The body is 6 + 26 = 32
    // bytes, so 34 is written as 00 22.
    const int length = int(body.size()) + 2;
    QByteArray app1("\xFF\xE1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xFF);
    // The block goes directly behind the two-byte start marker, ahead of the segments the encoder
    // wrote.
    return jpeg.left(2) + app1 + body + jpeg.mid(2);
}

// The checksum PNG chunks use, worked out bit by bit without a table: the register starts as all
// ones and the result is inverted. pngClaiming() needs it to seal a changed header.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise extend its
        // sign into the upper 24 bits.
        crc ^= quint8(byte);
        // 0 - (crc & 1) is all ones for a set low bit and zero for a clear one, so the polynomial
        // is mixed in only when a one is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites bytes in place, most significant first; the range from at to at + bytes must already
// lie within data. For 60000 (0xEA60), two bytes give EA 60 and four give 00 00 EA 60.
void putBigEndian(QByteArray &data, qsizetype at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data[at + i] = char((value >> (8 * (bytes - 1 - i))) & 0xFF);
}

// A small PNG whose header claims `side` x `side` pixels.
QByteArray pngClaiming(quint32 side)
{
    // The layout is fixed: 8 signature bytes, 4 of length and 4 of chunk type put the width at 16,
    // and the 13 header data bytes end at 28.
    QByteArray png = encode(halves(16, 16), "png");
    putBigEndian(png, 16, side, 4); // IHDR width
    putBigEndian(png, 20, side, 4); // IHDR height
    // The checksum covers the chunk type and its data, 4 + 13 = 17 bytes from offset 12. With the
    // old value the header would count as damaged, and the picture might be refused for that
    // instead of for its size.
    putBigEndian(png, 29, crc32(png.mid(12, 17)), 4);
    return png;
}

// A small JPEG whose frame header claims `side` x `side` pixels.
QByteArray jpegClaiming(quint16 side)
{
    QByteArray jpeg = jpegOf(16, 16);
    // Starts behind the two-byte start marker and goes from segment to segment until it meets the
    // frame header.
    qsizetype i = 2;
    while (i + 4 < jpeg.size()) {
        const quint8 marker = quint8(jpeg.at(i + 1));
        const int length = (quint8(jpeg.at(i + 2)) << 8) | quint8(jpeg.at(i + 3));
        // 0xC0 marks a baseline frame. Behind the marker come two length bytes and one precision
        // byte, so the height is at i + 5 and the width at i + 7, two bytes each.
        if (marker == 0xC0) {
            putBigEndian(jpeg, i + 5, side, 2);
            putBigEndian(jpeg, i + 7, side, 2);
            break;
        }
        // The length includes its own two bytes but not the two marker bytes, hence the extra 2.
        i += 2 + length;
    }
    return jpeg;
}

// The first luminance quantisation value: 16 scaled by libjpeg's quality
// factor (6 at quality 80, 8 at 75, 3 at 90).
int firstQuantisationValue(const QByteArray &jpeg)
{
    // Behind the marker stand two length bytes and one table byte, so the first value is at + 5.
    // From quality 50 up libjpeg scales by 200 - 2 * quality percent: at 80 that is 40, and (16 *
    // 40 + 50) / 100 gives 6 in whole numbers. Without a table the answer is -1, which matches no
    // expected value.
    const qsizetype at = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    return at < 0 ? -1 : quint8(jpeg.at(at + 5));
}

// Undecodable bytes give a null image of size 0 x 0, so the size checks fail on them. No EXIF
// orientation is applied here: the caller sees the pixels as stored, which is what the upright
// test depends on.
QImage decode(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image;
}

// JPEG does not keep pure colours exactly, so this and isBluish() allow a margin. The points
// tested must lie away from the border between the halves, where the colours blend.
bool isReddish(QRgb pixel)
{
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}

bool isBluish(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60;
}

// One queue entry as "entity op id farm", such as "photo_upload create a1 F", with "-" for an
// entry that has no farm.
QString summary(const SyncQueueRow &entry)
{
    return entry.entity + QLatin1Char(' ') + entry.op + QLatin1Char(' ') + entry.entityId + QLatin1Char(' ')
           + entry.farmId.value_or(QStringLiteral("-"));
}

// The test's database, whose writes can be made to wait for nothing: a
// commit that meets another reader fails at once, as a commit cut off by a
// kill never happens.
class PhotoDatabase : public test::ScratchDatabase
{
public:
    using ScratchDatabase::ScratchDatabase;
    // The setting belongs to one connection, so it has to be made on this database's own. With a
    // longer timeout the write would wait in vain, since the test lets go of the lock only after
    // the call has failed.
    void failBusyCommitsAtOnce() { connection().exec("PRAGMA busy_timeout=0;"); }
};

// Another connection that holds the file's write lock while it lives: the
// database's next write cannot take it and its transaction fails.
class Writer
{
public:
    explicit Writer(const QString &path)
        : m_connection(path)
    {
        // IMMEDIATE takes the write lock here; a plain BEGIN would put that off until the first
        // write and block nobody.
        m_connection.exec("BEGIN IMMEDIATE;");
    }
    // Nothing was written, so the rollback only gives the lock back.
    ~Writer() { m_connection.exec("ROLLBACK;"); }

private:
    db::Connection m_connection;
};

// A file that cannot be opened reads as empty, so a photo that has gone missing differs from the
// bytes expected of it.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The shared fixture. It is declared in a source file with Q_OBJECT, so the moc output has to be
// included at the end of this same file.
class TestPhotos : public QObject
{
    Q_OBJECT

private:
    // Holds the folder the database file and picked pictures live in, so it is made first and
    // dropped last.
    std::unique_ptr<test::TempDataRoot> m_root;
    // Tests move it on by 60 seconds where a second write has to be told from the first by its
    // stamp.
    std::unique_ptr<test::FixedClock> m_clock;
    // A PhotoDatabase after init(), which photoFilesChangeOnlyAfterTheCommit() relies on when it
    // casts. The test of the next opening puts the user's own database here instead.
    std::shared_ptr<AppDatabase> m_db;
    // Shares ownership of m_db, so it has to be dropped or replaced whenever the database is.
    std::shared_ptr<cattle::CattleRepository> m_repo;
    // For calling the file operations directly, without a row or a queue entry being written.
    media::PhotoStore m_store;

    QString photoFolder() const { return LocalDatabase::photosDirectory(); }

    QStringList photoFiles() const
    {
        // Hidden files are listed too, so a leftover with a dot name would show up in the
        // comparisons. Sorting by name lets the tests compare whole lists.
        return QDir(photoFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // A file outside the photo folder, as the picker answers it.
    QString picked(const QByteArray &bytes, const QString &name = QStringLiteral("picked.bin")) const
    {
        // The default name says nothing about the format. A second call with the same name
        // overwrites the first file, so a test that needs two picked files at once has to name one
        // of them.
        const QString path = QDir(m_root->documents()).filePath(name);
        QFile file(path);
        // A QVERIFY here would only leave the helper and let the test run on with a bad file, so a
        // failed write ends the whole run.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the picked file");
        return path;
    }

    // Puts bytes at a path as they are, past the store, for files that should be there before the
    // call under test. The folder must exist already.
    void writeFile(const QString &path, const QByteArray &bytes) const
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the file");
    }

    // Seeds a clean row with old stamps, so a change to either shows. The map, price and sire
    // columns are filled so that a test can prove a photo leaves them alone. For localPhoto,
    // nullopt means no path, while an empty string is a path that names nothing.
    void addAnimal(const QString &id, const QString &farm, const std::optional<QString> &localPhoto)
    {
        m_db->upsertCattle(CattleCompanion{.id = id,
                                           .farmId = farm,
                                           .uid = id.toUpper(),
                                           .name = QStringLiteral("Animal ") + id,
                                           .status = QStringLiteral("active"),
                                           .currentPaddockId = QStringLiteral("p1"),
                                           .photoUrl = QStringLiteral("https://cdn.example/") + id + QStringLiteral(".jpg"),
                                           .localPhotoPath = localPhoto,
                                           .mapLng = -50.0,
                                           .mapLat = -20.0,
                                           .mapLotId = QStringLiteral("lot-1"),
                                           .mapLotLocked = true,
                                           .updatedAt = std::optional(kEarlier),
                                           .createdAt = std::optional(kEarlier),
                                           .dirty = false,
                                           .acquisitionDate = QStringLiteral("2022-02-01"),
                                           .purchasePrice = 2500.0,
                                           .salePrice = 3100.0,
                                           .sireId = QStringLiteral("sire-") + id});
    }

    // Keeps the order in which the database hands out the entries, so a comparison checks the
    // order as well as the content.
    QStringList queueSummary()
    {
        QStringList lines;
        for (const SyncQueueRow &entry : m_db->pendingQueue())
            lines << summary(entry);
        return lines;
    }

private Q_SLOTS:
    // QTest calls this before each test and again for each data row, so files and entries from one
    // row do not reach the next.
    void init()
    {
        m_root = std::make_unique<test::TempDataRoot>();
        m_clock = std::make_unique<test::FixedClock>(kNow);
        const QString path = m_root->filePath(QStringLiteral("herd.sqlite"));
        QDir().mkpath(m_root->dataFolder());
        m_db = std::make_shared<PhotoDatabase>(path);
        m_repo = std::make_shared<cattle::CattleRepository>(m_db, media::PhotoStore());
    }

    void cleanup()
    {
        // The repository holds a share of the database and goes first; the database is closed
        // before the root that holds its file is removed.
        m_repo.reset();
        m_db->close();
        m_db.reset();
        m_clock.reset();
        m_root.reset();
    }

    // --- compression -----------------------------------------------------------

    void compressionScalesTheLongerSide_data()
    {
        QTest::addColumn<QSize>("input");
        QTest::addColumn<QSize>("stored");
        // The longer side is brought to 2048 and the other follows: 3000 * 2048 / 4000 = 1536.
        QTest::newRow("landscape") << QSize(4000, 3000) << QSize(2048, 1536);
        QTest::newRow("portrait") << QSize(3000, 4000) << QSize(1536, 2048);
        QTest::newRow("square") << QSize(3000, 3000) << QSize(2048, 2048);
        // A longer side of exactly 2048 is within the limit and keeps its size.
        QTest::newRow("fits already") << QSize(2048, 1000) << QSize(2048, 1000);
        // 1000 * 2048 / 4095 is about 500.12, which gives 500.
        QTest::newRow("other side rounded to the nearest pixel") << QSize(1000, 4095) << QSize(500, 2048);
        // 1 * 2048 / 4100 is just under 0.5 and would round to 0, a size no picture can have, so
        // it is held at 1.
        QTest::newRow("never below one pixel") << QSize(4100, 1) << QSize(2048, 1);
    }

    void compressionScalesTheLongerSide()
    {
        QFETCH(QSize, input);
        QFETCH(QSize, stored);
        const QByteArray jpeg = media::compressCattlePhotoBytes(jpegOf(input.width(), input.height()));
        QBuffer buffer;
        buffer.setData(jpeg);
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.size(), stored);
        // The input was encoded at 90 and would show 3, so this also proves that the picture that
        // already fits was encoded again.
        QCOMPARE(firstQuantisationValue(jpeg), 6); // quality 80
    }

    void compressionReadsOtherFormats()
    {
        const QByteArray jpeg = media::compressCattlePhotoBytes(encode(halves(300, 200), "png"));
        QCOMPARE(decode(jpeg).size(), QSize(300, 200));
        // The decoder would accept a PNG as well; the table value shows that the result is a JPEG
        // at the stored quality.
        QCOMPARE(firstQuantisationValue(jpeg), 6);
    }

    void compressionTurnsThePictureUpright_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QPoint>("red");  // a point inside the red half
        QTest::addColumn<QPoint>("blue"); // a point inside the blue half
        // The points lie 256 pixels from the ends of the 2048 side, well clear of the colour
        // border at 1024.
        QTest::newRow("as taken") << 1 << QSize(2048, 1536) << QPoint(256, 768) << QPoint(1792, 768);
        // Orientation 6 calls for a clockwise quarter turn: the left edge moves to the top, so red
        // ends up above blue and the sides swap.
        QTest::newRow("turned 90 degrees") << 6 << QSize(1536, 2048) << QPoint(768, 256) << QPoint(768, 1792);
        // Orientation 8 calls for the opposite quarter turn, which takes the left edge to the
        // bottom.
        QTest::newRow("turned 270 degrees") << 8 << QSize(1536, 2048) << QPoint(768, 1792) << QPoint(768, 256);
    }

    void compressionTurnsThePictureUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, stored);
        QFETCH(QPoint, red);
        QFETCH(QPoint, blue);
        const QByteArray input = withExifOrientation(jpegOf(4000, 3000), quint8(orientation));
        const QImage image = decode(media::compressCattlePhotoBytes(input));
        QCOMPARE(image.size(), stored);
        QVERIFY(isReddish(image.pixel(red)));
        QVERIFY(isBluish(image.pixel(blue)));
    }

    void compressionAcceptsExactlyTheLimit()
    {
        QByteArray input = jpegOf(64, 48);
        // Zeros behind the end marker bring the file to the limit without touching the picture, so
        // only the byte count is put to the test.
        input.append(QByteArray(media::kMaxPhotoInputBytes - input.size(), '\0'));
        QCOMPARE(input.size(), media::kMaxPhotoInputBytes);
        QCOMPARE(decode(media::compressCattlePhotoBytes(input)).size(), QSize(64, 48));
    }

    // --- pictures that cannot be stored change nothing -------------------------

    void unusablePicturesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QByteArray over = jpegOf(64, 48);
        // The same padding with one byte more: the picture itself is still decodable, which leaves
        // the size as the only ground for refusal.
        over.append(QByteArray(media::kMaxPhotoInputBytes + 1 - over.size(), '\0'));
        const QByteArray jpeg = jpegOf(800, 600);
        const QByteArray png = encode(halves(800, 600), "png");
        QTest::newRow("one byte over 8 MiB") << over << QString::fromUtf8(media::message::kPhotoTooLarge);
        QTest::newRow("text") << QByteArray("not a picture at all\n") << QString::fromUtf8(media::message::kNotAnImage);
        QTest::newRow("empty file") << QByteArray() << QString::fromUtf8(media::message::kNotAnImage);
        QTest::newRow("truncated JPEG") << jpeg.left(jpeg.size() / 2) << QString::fromUtf8(media::message::kNotAnImage);
        // The last two bytes are the end marker. The picture data before them is whole, so this
        // row demands a refusal even where a decoder could still deliver all the pixels.
        QTest::newRow("JPEG without its end") << jpeg.left(jpeg.size() - 2) << QString::fromUtf8(media::message::kNotAnImage);
        QTest::newRow("truncated PNG") << png.left(png.size() / 2) << QString::fromUtf8(media::message::kNotAnImage);
        // These two files are tiny and pass the byte limit, but claim 3.6 billion pixels, about
        // 14.4 GB at four bytes each. The message expected is the one about pixels, not the one
        // about a broken picture.
        QTest::newRow("PNG claiming 60000 x 60000") << pngClaiming(60000) << QString::fromUtf8(media::message::kTooManyPixels);
        QTest::newRow("JPEG claiming 60000 x 60000") << jpegClaiming(60000) << QString::fromUtf8(media::message::kTooManyPixels);
    }

    void unusablePicturesChangeNothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // An animal with a photo already stored and queued.
        const QString current = QDir(photoFolder()).filePath(QStringLiteral("a1.jpg"));
        const QByteArray currentBytes = jpegOf(32, 32);
        writeFile(current, currentBytes);
        addAnimal(QStringLiteral("a1"), QStringLiteral("F"), current);
        m_db->enqueue(kEarlier, queue::entity::kPhotoUpload, QStringLiteral("a1"), QStringLiteral("F"),
                      queue::op::kCreate, Json::object());
        // Row, queue and folder are recorded before the attempt, so the checks below catch any
        // change and not just an expected one.
        const CattleRow before = m_db->getCattle(QStringLiteral("a1")).value();
        const QList<SyncQueueRow> queued = m_db->pendingQueue();
        const QStringList files = photoFiles();

        const QString file = picked(bytes);
        QCOMPARE(test::failureOf<media::PhotoCompressionException>(m_repo->setLocalPhoto(before, file)), message);
        QCOMPARE(m_db->getCattle(QStringLiteral("a1")), std::optional(before));
        QCOMPARE(m_db->pendingQueue(), queued);
        QCOMPARE(photoFiles(), files);
        QFile stored(current);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), currentBytes);

        // The file-side operation alone refuses it the same way.
        QString refusal;
        // This call throws directly instead of through a task. If it threw nothing, refusal would
        // stay empty and differ from the expected message.
        try {
            m_store.saveCattlePhoto(QStringLiteral("a1"), file);
        } catch (const media::PhotoCompressionException &error) {
            refusal = error.message();
        }
        QCOMPARE(refusal, message);
        QCOMPARE(photoFiles(), files);
    }

    void idsThatAreNotPlainFileNamesAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("parent path") << QStringLiteral("../escaped");
        QTest::newRow("backslash") << QStringLiteral("..\\escaped");
        // On Windows a colon after a letter names a drive, so such an id could lead out of the
        // photo folder; it has to be refused on other platforms too.
        QTest::newRow("drive") << QStringLiteral("C:escaped");
    }

    void idsThatAreNotPlainFileNamesAreRefused()
    {
        QFETCH(QString, id);
        addAnimal(QStringLiteral("x"), QStringLiteral("F"), std::nullopt);
        CattleRow animal = m_db->getCattle(QStringLiteral("x")).value();
        // Only the copy handed to the repository gets the bad id; the stored row keeps "x".
        animal.id = id;
        const QString file = picked(jpegOf(64, 48));
        QVERIFY(!test::failureOf<ArgumentError>(m_repo->setLocalPhoto(animal, file)).isEmpty());
        QVERIFY(m_db->pendingQueue().isEmpty());
        // Still just "x": no row was created under the refused id.
        QCOMPARE(m_db->count<Cattle>(Cattle::id), 1);
        QVERIFY(photoFiles().isEmpty());
        // An id such as ../escaped would put its file above the photo folder, where photoFiles()
        // does not look, so these folders are searched as well.
        QVERIFY(QDir(m_root->dataFolder()).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
        QVERIFY(QDir(m_root->filePath(QStringLiteral("photos"))).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
    }

    // --- setting and clearing ----------------------------------------------------

    void setLocalPhotoStoresTheFileAndReplacesQueuedPhotos()
    {
        const QDir folder(photoFolder());
        // The a1 files in other formats must go. a10.png is there because its name also begins
        // with a1: matching on the prefix alone would delete another animal's photo.
        for (const char *name : {"a1.png", "a1.heic", "a1.webp", "a1.jpeg", "a1.heif", "a10.png", "b1.jpg"})
            writeFile(folder.filePath(QLatin1String(name)), "old");
        addAnimal(QStringLiteral("a1"), QStringLiteral("F"), folder.filePath(QStringLiteral("a1.png")));
        // Four entries are queued. Both photo entries of a1 must be replaced, whatever their
        // operation and even without a farm, while the cattle entry of a1 and the photo of b1 must
        // stay.
        m_db->enqueue(kEarlier, queue::entity::kPhotoUpload, QStringLiteral("a1"), QStringLiteral("F"),
                      queue::op::kDelete, Json::object());
        m_db->enqueue(kEarlier, queue::entity::kCattle, QStringLiteral("a1"), QStringLiteral("F"), queue::op::kUpdate,
                      Json::object());
        m_db->enqueue(kEarlier, queue::entity::kPhotoUpload, QStringLiteral("a1"), std::nullopt, queue::op::kCreate,
                      Json::object());
        m_db->enqueue(kEarlier, queue::entity::kPhotoUpload, QStringLiteral("b1"), QStringLiteral("F"),
                      queue::op::kCreate, Json::object());
        const CattleRow before = m_db->getCattle(QStringLiteral("a1")).value();

        const CattleRow row = test::runTask(m_repo->setLocalPhoto(before, picked(jpegOf(3000, 4000))));

        const QString path = folder.filePath(QStringLiteral("a1.jpg"));
        // The returned row has to equal the stored one, so that a caller can go on with it without
        // reading again.
        QCOMPARE(row, m_db->getCattle(QStringLiteral("a1")).value());
        QCOMPARE(row.localPhotoPath, std::optional(path));
        QCOMPARE(row.photoUrl, before.photoUrl); // kept until the server answers
        QCOMPARE(row.updatedAt, std::optional(kNow));
        QVERIFY(row.dirty);
        // Columns a photo does not touch.
        QCOMPARE(row.mapLotId, before.mapLotId);
        QCOMPARE(row.mapLotLocked, true);
        QCOMPARE(row.acquisitionDate, before.acquisitionDate);
        QCOMPARE(row.purchasePrice, before.purchasePrice);
        QCOMPARE(row.salePrice, before.salePrice);
        QCOMPARE(row.sireId, before.sireId);

        QCOMPARE(photoFiles(), (QStringList{"a1.jpg", "a10.png", "b1.jpg"}));
        QFile stored(path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(decode(stored.readAll()).size(), QSize(1536, 2048));

        // The survivors keep their order and the new upload stands last.
        QCOMPARE(queueSummary(), (QStringList{"cattle update a1 F", "photo_upload create b1 F",
                                              "photo_upload create a1 F"}));
        const SyncQueueRow entry = m_db->pendingQueue().last();
        QCOMPARE(entry.clientUpdatedAt, kNow);
        // Compared as text, so the order of the keys and the absence of spaces count too.
        QCOMPARE(entry.payloadJson, QStringLiteral(R"({"cattle_id":"a1","local_path":"%1"})").arg(path));
    }

    void clearLocalPhotoRemovesTheFileAndEveryQueuedPhoto()
    {
        addAnimal(QStringLiteral("a1"), QStringLiteral("G"), std::nullopt);
        CattleRow animal = test::runTask(
            m_repo->setLocalPhoto(m_db->getCattle(QStringLiteral("a1")).value(), picked(jpegOf(64, 48))));
        const QString path = animal.localPhotoPath.value();
        QVERIFY(QFile::exists(path));
        // Moved to farm F since; its upload still waits under G.
        m_db->upsertCattle(CattleCompanion{.id = QStringLiteral("a1"), .farmId = QStringLiteral("F"), .uid = QStringLiteral("A1")});
        m_db->enqueue(kEarlier, queue::entity::kPhotoUpload, QStringLiteral("b1"), QStringLiteral("F"),
                      queue::op::kCreate, Json::object());
        animal = m_db->getCattle(QStringLiteral("a1")).value();
        // Separates the stamp of the removal from that of the photo set before it.
        m_clock->advanceSecs(60);

        test::runTask(m_repo->clearLocalPhoto(animal));

        QVERIFY(!QFile::exists(path));
        const CattleRow row = m_db->getCattle(QStringLiteral("a1")).value();
        // Unlike setting a photo, which keeps the old address, clearing drops it at once.
        QCOMPARE(row.photoUrl, std::nullopt);
        QCOMPARE(row.localPhotoPath, std::nullopt);
        QCOMPARE(row.updatedAt, std::optional(kNow.addSecs(60)));
        QVERIFY(row.dirty);
        // The upload queued under G is gone although the animal is now in F, so queued photos are
        // matched by animal and not by farm. The removal is queued under the current farm.
        QCOMPARE(queueSummary(), (QStringList{"photo_upload create b1 F", "photo_upload delete a1 F"}));
        QCOMPARE(m_db->pendingQueue().last().payloadJson, QStringLiteral(R"({"cattle_id":"a1","delete":true})"));

        // A new photo afterwards replaces the queued removal.
        test::runTask(m_repo->setLocalPhoto(row, picked(jpegOf(64, 48))));
        QCOMPARE(queueSummary(), (QStringList{"photo_upload create b1 F", "photo_upload create a1 F"}));
    }

    // The database is the last word: until its commit the row, its queued
    // upload and the file they name stay as they were (a commit that does
    // not happen, as when the program is killed before it, leaves the old
    // photo whole and uploadable); after it the replaced file goes.
    void photoFilesChangeOnlyAfterTheCommit_data()
    {
        QTest::addColumn<bool>("clearing");
        QTest::newRow("new photo") << false;
        QTest::newRow("photo removed") << true;
    }

    void photoFilesChangeOnlyAfterTheCommit()
    {
        QFETCH(bool, clearing);
        addAnimal(QStringLiteral("a1"), QStringLiteral("F"), std::nullopt);
        const CattleRow first = test::runTask(
            m_repo->setLocalPhoto(m_db->getCattle(QStringLiteral("a1")).value(), picked(jpegOf(64, 48))));
        const QString current = first.localPhotoPath.value();
        const QByteArray currentBytes = contentOf(current);
        const QList<SyncQueueRow> queued = m_db->pendingQueue();
        const QStringList files = photoFiles();
        // JPEG bytes under a .png name, in a file of its own beside picked.bin.
        const QString next = picked(jpegOf(80, 60), QStringLiteral("next.png"));
        m_clock->advanceSecs(60);

        // The cast holds because init() made this object a PhotoDatabase.
        static_cast<PhotoDatabase &>(*m_db).failBusyCommitsAtOnce();
        {
            // The lock lasts to the end of this block; the calls further down could not commit
            // while it was held.
            const Writer writer(m_root->filePath(QStringLiteral("herd.sqlite")));
            if (clearing)
                QVERIFY(!test::failureOf<BoviraException>(m_repo->clearLocalPhoto(first)).isEmpty());
            else
                QVERIFY(!test::failureOf<BoviraException>(m_repo->setLocalPhoto(first, next)).isEmpty());
        }
        QCOMPARE(m_db->getCattle(QStringLiteral("a1")), std::optional(first));
        QCOMPARE(m_db->pendingQueue(), queued);
        // A new file written ahead of the failed commit must have been removed again, or the list
        // would be longer here.
        QCOMPARE(photoFiles(), files);
        QCOMPARE(contentOf(current), currentBytes);

        // Once the commit goes through, the file it replaced goes too.
        if (clearing) {
            test::runTask(m_repo->clearLocalPhoto(first));
            QCOMPARE(m_db->getCattle(QStringLiteral("a1"))->localPhotoPath, std::nullopt);
            QCOMPARE(queueSummary(), QStringList{"photo_upload delete a1 F"});
            QCOMPARE(photoFiles(), QStringList());
        } else {
            // The row still names a1.jpg until the commit, so the new picture cannot overwrite it
            // and has to use another name. After the commit the old file goes, which frees a1.jpg
            // for the photo after that.
            const CattleRow row = test::runTask(m_repo->setLocalPhoto(first, next));
            const QString path = row.localPhotoPath.value();
            QVERIFY(path != current); // a name of its own
            QCOMPARE(photoFiles(), QStringList{QFileInfo(path).fileName()});
            QCOMPARE(decode(contentOf(path)).size(), QSize(80, 60));
            QCOMPARE(queueSummary(), QStringList{"photo_upload create a1 F"});
            QCOMPARE(m_db->pendingQueue().constFirst().payloadJson,
                     QStringLiteral(R"({"cattle_id":"a1","local_path":"%1"})").arg(path));
            // And the next one takes the first name again.
            const CattleRow third = test::runTask(m_repo->setLocalPhoto(row, picked(jpegOf(64, 48))));
            QCOMPARE(third.localPhotoPath, std::optional(current));
            QCOMPARE(photoFiles(), QStringList{QStringLiteral("a1.jpg")});
        }
    }

    // A link planted at a photo's name is never written through nor
    // followed: the photo is written as a file of its own in the folder, and
    // removing the link leaves what it points to alone.
    void linksAtAPhotoNameAreNotFollowed_data()
    {
        QTest::addColumn<QString>("target"); // "outside", "other" (another animal's photo) or "nowhere"
        QTest::addColumn<bool>("clearing");
        QTest::newRow("set, link to a file outside") << "outside" << false;
        QTest::newRow("set, link to another animal's photo") << "other" << false;
        QTest::newRow("set, link to nowhere") << "nowhere" << false;
        QTest::newRow("clear, link to a file outside") << "outside" << true;
        QTest::newRow("clear, link to another animal's photo") << "other" << true;
    }

    void linksAtAPhotoNameAreNotFollowed()
    {
        QFETCH(QString, target);
        QFETCH(bool, clearing);
        const QDir folder(photoFolder());
        const QString outside = QDir(m_root->documents()).filePath(QStringLiteral("keep.jpg"));
        const QString other = folder.filePath(QStringLiteral("b1.jpg"));
        // Plain marker texts, not pictures: the end of the test compares them to see that neither
        // file was written to or deleted.
        writeFile(outside, "outside");
        writeFile(other, "b1's photo");
        const QString link = folder.filePath(QStringLiteral("a1.jpg"));
        const QString pointsTo = target == QLatin1String("outside") ? outside
                                 : target == QLatin1String("other") ? other
                                                                    : folder.filePath(QStringLiteral("none.jpg"));
        // The link takes the very name a1's photo would get, a1.jpg.
        QVERIFY(QFile::link(pointsTo, link));
        // For clearing, the row names the link itself, so the removal runs into it. For setting,
        // the row has no photo and the link merely occupies the name.
        addAnimal(QStringLiteral("a1"), QStringLiteral("F"), clearing ? std::optional(link) : std::nullopt);
        const CattleRow before = m_db->getCattle(QStringLiteral("a1")).value();

        if (clearing) {
            test::runTask(m_repo->clearLocalPhoto(before));
            QCOMPARE(m_db->getCattle(QStringLiteral("a1"))->localPhotoPath, std::nullopt);
        } else {
            const CattleRow row = test::runTask(m_repo->setLocalPhoto(before, picked(jpegOf(64, 48))));
            const QFileInfo stored(row.localPhotoPath.value());
            QVERIFY(!stored.isSymLink());
            QVERIFY(stored.isFile());
            // Both sides are resolved first, since the temporary folder may itself be reached
            // through a link.
            QCOMPARE(QFileInfo(stored.absolutePath()).canonicalFilePath(), QFileInfo(photoFolder()).canonicalFilePath());
            QCOMPARE(decode(contentOf(stored.filePath())).size(), QSize(64, 48));
        }
        // The link is gone; what it pointed to is as it was.
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(outside), QByteArray("outside"));
        QCOMPARE(contentOf(other), QByteArray("b1's photo"));
    }

    void clearLocalPhotoWithoutAFile()
    {
        // The path is set but empty, so there is no file to delete. The address must still go and
        // the removal still be queued.
        addAnimal(QStringLiteral("a1"), QStringLiteral("F"), QString());
        test::runTask(m_repo->clearLocalPhoto(m_db->getCattle(QStringLiteral("a1")).value()));
        QCOMPARE(m_db->getCattle(QStringLiteral("a1"))->photoUrl, std::nullopt);
        QCOMPARE(queueSummary(), QStringList{"photo_upload delete a1 F"});
    }

    // --- pictures taken with the camera ----------------------------------------

    // The camera's picture becomes a JPEG file that the photo path reads like
    // a picked one: no larger than a stored photo (a noisy 12-megapixel shot
    // stays well under the picked-file limit), the right way up, and gone
    // with its holder.
    void capturedPictureFile_data()
    {
        QTest::addColumn<QSize>("taken");
        QTest::addColumn<QSize>("written");
        QTest::newRow("small") << QSize(640, 480) << QSize(640, 480);
        QTest::newRow("12 megapixels, wide") << QSize(4000, 3000) << QSize(2048, 1536);
        QTest::newRow("12 megapixels, tall") << QSize(3000, 4000) << QSize(1536, 2048);
    }

    void capturedPictureFile()
    {
        QFETCH(QSize, taken);
        QFETCH(QSize, written);
        QImage picture(taken, QImage::Format_RGB32);
        // The fixed seed gives the same picture in each run. Noise hardly compresses, which makes
        // the size check below a hard case.
        QRandomGenerator noise(7);
        for (int y = 0; y < picture.height(); ++y) {
            // The format has 32 bits a pixel, so a line can be filled as whole numbers; 0xff000000
            // sets the unused top byte, which RGB32 expects to be ff.
            auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = 0xff000000u | (noise.generate() & 0xffffffu);
        }
        // A mark at the top left tells which way up the file is.
        QPainter(&picture).fillRect(QRect(0, 0, taken.width() / 4, taken.height() / 4), Qt::red);

        std::shared_ptr<media::CapturedPhotoFile> captured = test::runTask(media::CapturedPhotoFile::write(picture));
        const QFileInfo file(captured->path());
        QVERIFY(file.isFile());
        QVERIFY2(file.size() < media::kMaxPhotoInputBytes, qPrintable(QString::number(file.size())));
        QImageReader reader(file.absoluteFilePath());
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage read = reader.read();
        QCOMPARE(read.size(), written);
        // The red mark covers a quarter of each side, at least 160 x 120 pixels in these rows, so
        // (4, 4) lies well inside it. Had the picture been turned, noise would be there instead.
        const QColor corner = read.pixelColor(4, 4);
        QVERIFY2(corner.red() > 200 && corner.green() < 60 && corner.blue() < 60, qPrintable(corner.name()));

        // Stored from it for an animal as from a picked file.
        addAnimal(QStringLiteral("a1"), QStringLiteral("F"), std::nullopt);
        const CattleRow stored = test::runTask(
            m_repo->setLocalPhoto(m_db->getCattle(QStringLiteral("a1")).value(), file.absoluteFilePath()));
        // The captured file is already within the 2048 limit, so storing it does not shrink it
        // again.
        QCOMPARE(QImageReader(stored.localPhotoPath.value()).size(), written);

        // Taken before the reset so that the folder can be checked once the holder is gone.
        const QString folder = file.absolutePath();
        // Gives up the test's hold on the captured file; both the file and the folder it was in
        // must go with it.
        captured.reset();
        QVERIFY(!QFile::exists(file.absoluteFilePath()));
        QVERIFY(!QDir(folder).exists());
    }

    void anEmptyCapturedPictureIsRefused()
    {
        QVERIFY(!test::failureOf<StateError>(media::CapturedPhotoFile::write(QImage())).isEmpty());
        // The encoder reports a null picture with empty bytes, while write() above fails with an
        // exception.
        QVERIFY(media::encodeCapturedPicture(QImage()).isEmpty());
    }

    // A photo whose writing was cut short before its row was committed (a
    // kill between the file and the commit) is named by nothing: it goes at
    // the next opening of the user's database. Every photo a row or a
    // queued upload names stays, and so do files the store never writes.
    void photosLeftByAWriteCutShortGoAtTheNextOpening_data()
    {
        QTest::addColumn<QString>("animal"); // written by the store for it; else `file` as it is
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("removed");
        QTest::newRow("the first photo of an animal") << "a2" << "" << true;
        QTest::newRow("a new photo of an animal that has one") << "a1" << "" << true;
        // The form of a tagged name is the id, a dot, eight hexadecimal digits and .jpg. Animal a3
        // has a row, but that row names another file, so this one goes.
        QTest::newRow("a tagged name of an animal") << "" << "a3.0123abcd.jpg" << true;
        QTest::newRow("a photo only a queued upload names") << "" << "a4.jpg" << false;
        // The name has the right form, but no row has the id zz, so the file is left alone.
        QTest::newRow("a photo of an animal of no row") << "" << "zz.jpg" << false;
        QTest::newRow("another format") << "" << "a2.png" << false;
        QTest::newRow("another name") << "" << "a2-copy.jpg" << false;
        QTest::newRow("not eight digits") << "" << "a2.0123.jpg" << false;
    }

    void photosLeftByAWriteCutShortGoAtTheNextOpening()
    {
        QFETCH(QString, animal);
        QFETCH(QString, file);
        QFETCH(bool, removed);
        // The clearing belongs to opening a user's database, so the one from init() is replaced by
        // one opened through LocalDatabase.
        m_repo.reset();
        m_db->close();
        m_db = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana")));
        m_repo = std::make_shared<cattle::CattleRepository>(m_db, media::PhotoStore());
        // Also runs when a failed check leaves the test early, so the open instance does not reach
        // the next row.
        const auto cleanUp = qScopeGuard([] { test::runTask(LocalDatabase::disposeInstance()); });
        for (const char *id : {"a1", "a2", "a3", "a4"})
            addAnimal(QLatin1String(id), QStringLiteral("F"), std::nullopt);
        const QString a1 =
            test::runTask(m_repo->setLocalPhoto(m_db->getCattle(QStringLiteral("a1")).value(), picked(jpegOf(64, 48))))
                .localPhotoPath.value();
        const QString a3 =
            test::runTask(m_repo->setLocalPhoto(m_db->getCattle(QStringLiteral("a3")).value(), picked(jpegOf(64, 48))))
                .localPhotoPath.value();
        // A queued upload of a4 whose row was written elsewhere.
        const QString queuedPhoto = QDir(photoFolder()).filePath(QStringLiteral("a4.jpg"));
        // The row of a4 has no photo path; only the queue entry below names this file, and that
        // alone must keep it.
        writeFile(queuedPhoto, jpegOf(8, 8));
        Json payload = Json::object();
        payload["cattle_id"] = "a4";
        payload["local_path"] = queuedPhoto.toStdString();
        m_db->enqueue(kNow, queue::entity::kPhotoUpload, QStringLiteral("a4"), QStringLiteral("F"), queue::op::kCreate,
                      payload);

        // The kill: the file is there, its row never came.
        QString left;
        if (!animal.isEmpty()) {
            // Prepares and writes the file as the store does but stops before the row and the
            // queue, which is the state a kill would leave.
            left = m_store.writeCattlePhoto(media::PhotoStore::prepareCattlePhoto(animal, picked(jpegOf(32, 32))));
        } else {
            left = QDir(photoFolder()).filePath(file);
            // In the a4.jpg row the queued photo is already there and is used as it is.
            if (!QFileInfo::exists(left))
                writeFile(left, "left behind");
        }
        QVERIFY(QFileInfo::exists(left));
        const QStringList named{QFileInfo(a1).fileName(), QFileInfo(a3).fileName(), QStringLiteral("a4.jpg")};
        // Repository and database let go of their shares before the instance is disposed of, so
        // the opening below starts afresh.
        m_repo.reset();
        m_db.reset();
        test::runTask(LocalDatabase::disposeInstance());

        m_db = test::runTask(LocalDatabase::openForUser(QStringLiteral("ana"), true));
        QCOMPARE(m_db->getCattle(QStringLiteral("a1"))->localPhotoPath, std::optional(a1));
        // The leftover is judged by the row's expectation; the loop after it checks that the
        // photos named by a row or a queued upload survive in each case.
        QCOMPARE(QFileInfo::exists(left), !removed);
        for (const QString &name : named)
            QVERIFY2(QFileInfo::exists(QDir(photoFolder()).filePath(name)), qPrintable(name));
    }

    void deleteIfExistsStaysInThePhotoFolder()
    {
        const QString inside = QDir(photoFolder()).filePath(QStringLiteral("a1.jpg"));
        const QString outside = QDir(m_root->documents()).filePath(QStringLiteral("keep.jpg"));
        writeFile(inside, "x");
        writeFile(outside, "x");
        // No path, an empty path and a missing file must each pass quietly; an exception from one
        // of them would fail the test.
        m_store.deleteIfExists(std::nullopt);
        m_store.deleteIfExists(QString());
        m_store.deleteIfExists(QDir(photoFolder()).filePath(QStringLiteral("missing.jpg")));
        // This path begins with the photo folder yet climbs out of it, so comparing the start of
        // the text would not be enough.
        m_store.deleteIfExists(QDir(photoFolder()).filePath(QStringLiteral("../../../keep.jpg")));
        m_store.deleteIfExists(outside);
        QVERIFY(QFile::exists(outside));
        // The counterpart to the checks above: the call does delete a file in the folder, so the
        // outside file did not survive merely because nothing is ever deleted.
        m_store.deleteIfExists(inside);
        QVERIFY(!QFile::exists(inside));
    }
};

// Stands in for a main of its own so that a shared program can run this set. The arguments go on
// to QTest, and the result is 0 when all tests pass.
int runPhotoTests(int argc, char **argv)
{
    TestPhotos test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_photos.moc"
