/*
 * Pins down how version texts are read and ordered, how a manifest is checked and normalised, and
 * which first bytes pass for a Windows program. The table-driven tests take their rows from a slot
 * of the same name ending in _data. The manifest rows start from one good manifest, change or
 * remove a single key and compare the message of the failure, so a wrong message shows which check
 * went off. An empty message stands for acceptance throughout. Nothing here touches the network or
 * the disk.
 */
#include "data/updates/app_version.h"
#include "data/updates/windows_update_manifest.h"
#include "util/errors.h"

#include <QTest>

using namespace bovira;
using namespace bovira::updates;

namespace {

// A manifest that passes every check; rows change one key of it.
Json goodManifest()
{
    Json manifest = Json::object();
    manifest["platform"] = "windows";
    manifest["version"] = "1.4.2";
    manifest["build"] = 31;
    manifest["url"] = "https://downloads.bovira.com.br/Bovira-Setup-1.4.2.exe";
    manifest["sha256"] = std::string(64, 'a');
    manifest["size_bytes"] = 1024;
    manifest["release_notes"] = "  Correções.  ";
    manifest["mandatory"] = false;
    return manifest;
}

// The message of the manifest's failure, or an empty text.
QString manifestFailure(const Json &manifest)
{
    // Success and failure come back as one text, so a single comparison covers both kinds of row.
    // An exception outside the BoviraException family is not caught and breaks the test instead of
    // passing for a refusal.
    try {
        WindowsUpdateManifest::fromJson(manifest);
    } catch (const BoviraException &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestUpdateManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("givenBuild"); // -1: none
        QTest::addColumn<QString>("label");
        QTest::newRow("two numbers") << "1.4" << qint64(-1) << "1.4.0";
        QTest::newRow("four numbers") << "1.4.2.9" << qint64(-1) << "1.4.2";
        QTest::newRow("build in the text") << "1.4.2+31" << qint64(-1) << "1.4.2+31";
        // A build that is no number is dropped without an error, while a letter among the dotted
        // numbers, as in 1.x.0, refuses the whole text.
        QTest::newRow("build not a number") << "1.4.2+beta" << qint64(-1) << "1.4.2";
        QTest::newRow("given build wins") << "1.4.2+31" << qint64(40) << "1.4.2+40";
        // Blanks are ignored around the text and also around each dot and the plus sign.
        QTest::newRow("blanks") << "  1 . 10 . 3 + 7 " << qint64(-1) << "1.10.3+7";
    }

    void parseVersions()
    {
        QFETCH(QString, text);
        QFETCH(qint64, givenBuild);
        QFETCH(QString, label);
        // The table column holds a plain qint64, so -1 stands for "no build passed" and becomes
        // nullopt here. With 40 passed, the 31 in the text gives way.
        const std::optional<qint64> build = givenBuild < 0 ? std::nullopt : std::optional<qint64>(givenBuild);
        QCOMPARE(AppVersion::parse(text, build).label(), label);
    }

    void badVersions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("one number") << "1" << "versão inválida: 1";
        QTest::newRow("five numbers") << "1.2.3.4.5" << "versão inválida: 1.2.3.4.5";
        QTest::newRow("letter") << "1.x.0" << "versão inválida: 1.x.0";
        QTest::newRow("negative") << "1.-2.0" << "versão inválida: 1.-2.0";
        QTest::newRow("empty") << "" << "versão vazia";
        QTest::newRow("blanks") << "   " << "versão vazia";
    }

    void badVersions()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            AppVersion::parse(text);
            // QFAIL records the failure and returns from the slot; it throws nothing the catch
            // below could take for the expected error.
            QFAIL("parsed");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), message);
        }
    }

    void ordering()
    {
        const AppVersion build31 = AppVersion::parse(QStringLiteral("1.4.2+31"));
        const AppVersion build30 = AppVersion::parse(QStringLiteral("1.4.2+30"));
        const AppVersion plain = AppVersion::parse(QStringLiteral("1.4.2"));
        QVERIFY(build31.isNewerThan(build30));
        QVERIFY(!build30.isNewerThan(build31));
        // A missing build ranks level with any build here, so neither side is newer, whereas two
        // known builds, 31 and 30, do decide the order. Do not use compareTo() to test for
        // identity.
        QCOMPARE(build31.compareTo(plain), 0); // equal in order...
        QVERIFY(!(build31 == plain));          // ...yet not the same value
        // The parts compare as numbers: 10 is above 9, though as text "1.10.0" would sort before
        // "1.9.9".
        QVERIFY(AppVersion::parse(QStringLiteral("1.10.0")).isNewerThan(AppVersion::parse(QStringLiteral("1.9.9"))));
        QVERIFY(AppVersion::parse(QStringLiteral("2.0")).isNewerThan(AppVersion::parse(QStringLiteral("1.99.99"))));
    }

    void goodManifestIsRead()
    {
        const WindowsUpdateManifest manifest = WindowsUpdateManifest::fromJson(goodManifest());
        QCOMPARE(manifest.version.label(), QStringLiteral("1.4.2+31"));
        QCOMPARE(manifest.url.host(), QStringLiteral("downloads.bovira.com.br"));
        QCOMPARE(manifest.sha256, QString(64, QLatin1Char('a')));
        QCOMPARE(manifest.sizeBytes, std::optional<qint64>(1024));
        // The blanks around the notes in goodManifest() are gone after reading.
        QCOMPARE(manifest.releaseNotes, QStringLiteral("Correções."));
    }

    void manifestChecks_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value"); // JSON; empty: the key is removed
        QTest::addColumn<QString>("failure");
        const QString badUrl = QStringLiteral("URL de download inválida");
        QTest::newRow("http") << "url" << QByteArray("\"http://downloads.bovira.com.br/a.exe\"") << badUrl;
        QTest::newRow("user name") << "url" << QByteArray("\"https://eve@bovira.com.br/a.exe\"") << badUrl;
        QTest::newRow("port 8443") << "url" << QByteArray("\"https://bovira.com.br:8443/a.exe\"") << badUrl;
        // 443 is the default port of https, so naming it changes nothing and the address is taken;
        // 8443 above is refused.
        QTest::newRow("port 443") << "url" << QByteArray("\"https://bovira.com.br:443/a.exe\"") << "";
        // This host ends in the letters of the vendor's domain but has no dot before them. A plain
        // "ends with" test would let it through.
        QTest::newRow("look-alike host") << "url" << QByteArray("\"https://evilbovira.com.br/a.exe\"") << badUrl;
        QTest::newRow("other host") << "url" << QByteArray("\"https://example.com/a.exe\"") << badUrl;
        QTest::newRow("no url") << "url" << QByteArray() << badUrl;
        QTest::newRow("sha upper case with blanks")
            << "sha256" << QByteArray("\"" + QByteArray(32, 'A') + " " + QByteArray(32, 'b') + "\"") << "";
        // 32 times "ab:" gives 64 hex digits and 32 colons, the last one trailing. The colons are
        // removed before the length is checked, so the digest counts as 64 long.
        QTest::newRow("sha with colons")
            << "sha256" << QByteArray("\"" + QByteArray("ab:").repeated(32) + "\"") << "";
        QTest::newRow("sha 63") << "sha256" << QByteArray("\"" + QByteArray(63, 'a') + "\"")
                                << "sha256 ausente ou inválido";
        QTest::newRow("sha 65") << "sha256" << QByteArray("\"" + QByteArray(65, 'a') + "\"")
                                << "sha256 ausente ou inválido";
        QTest::newRow("no sha") << "sha256" << QByteArray() << "sha256 ausente ou inválido";
        QTest::newRow("size as text") << "size_bytes" << QByteArray("\"1024\"") << "";
        QTest::newRow("size with fraction") << "size_bytes" << QByteArray("1024.7") << "";
        // A size that does not read is no size: the manifest is taken.
        QTest::newRow("size not a number") << "size_bytes" << QByteArray("\"muito\"") << "";
        QTest::newRow("size empty text") << "size_bytes" << QByteArray("\"\"") << "";
        QTest::newRow("size a flag") << "size_bytes" << QByteArray("true") << "";
        QTest::newRow("size a list") << "size_bytes" << QByteArray("[1024]") << "";
        // This text does read as a number, so it meets the range check and is refused, unlike
        // "muito" above, which counts as no size.
        QTest::newRow("size a negative text") << "size_bytes" << QByteArray("\"-5\"") << "size_bytes inválido";
        // 1e30 is a valid JSON number but far above the qint64 limit of about 9.2e18. It has to be
        // refused before a conversion, which would be undefined in C++.
        QTest::newRow("size beyond any integer") << "size_bytes" << QByteArray("1e30") << "size_bytes inválido";
        QTest::newRow("size null") << "size_bytes" << QByteArray("null") << "";
        QTest::newRow("no size") << "size_bytes" << QByteArray() << "";
        QTest::newRow("size zero") << "size_bytes" << QByteArray("0") << "size_bytes inválido";
        QTest::newRow("size negative") << "size_bytes" << QByteArray("-5") << "size_bytes inválido";
        QTest::newRow("Windows in capitals") << "platform" << QByteArray("\" WINDOWS \"") << "";
        QTest::newRow("no platform") << "platform" << QByteArray() << "";
        QTest::newRow("empty platform") << "platform" << QByteArray("\"\"") << "";
        QTest::newRow("other platform") << "platform" << QByteArray("\"macos\"") << "manifesto não é Windows";
        QTest::newRow("platform not text") << "platform" << QByteArray("7") << "platform não é texto";
        QTest::newRow("unreadable version") << "version" << QByteArray("\"um.dois\"") << "versão inválida: um.dois";
    }

    void manifestChecks()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, failure);
        Json manifest = goodManifest();
        // An empty value removes the key, which differs from the row holding the four letters
        // null: that one keeps the key with a JSON null in it.
        if (value.isEmpty())
            manifest.erase(key.toStdString());
        else
            manifest[key.toStdString()] = Json::parse(value.toStdString());
        QCOMPARE(manifestFailure(manifest), failure);
    }

    void sizeAndDigestAreNormalised()
    {
        Json manifest = goodManifest();
        // The fraction is cut off, not rounded: 1024.7 becomes 1024, not 1025.
        manifest["size_bytes"] = 1024.7;
        // Two different halves show that taking out the blank keeps the order of the digits while
        // the letters go to lower case.
        manifest["sha256"] = std::string(32, 'A') + " " + std::string(32, 'B');
        const WindowsUpdateManifest read = WindowsUpdateManifest::fromJson(manifest);
        QCOMPARE(read.sizeBytes, std::optional<qint64>(1024));
        QCOMPARE(read.sha256, QString(32, QLatin1Char('a')) + QString(32, QLatin1Char('b')));
        manifest["size_bytes"] = nullptr;
        QCOMPARE(WindowsUpdateManifest::fromJson(manifest).sizeBytes, std::nullopt);
        manifest["size_bytes"] = "";
        QCOMPARE(WindowsUpdateManifest::fromJson(manifest).sizeBytes, std::nullopt);
    }

    void windowsExecutables()
    {
        // The length is given because the data ends in a zero byte, at which the constructor
        // without a length would stop.
        QVERIFY(looksLikeWindowsPe(QByteArray("MZ\x90\x00", 4)));
        QVERIFY(looksLikeWindowsPe(QByteArray("MZ")));
        QVERIFY(!looksLikeWindowsPe(QByteArray("M")));
        QVERIFY(!looksLikeWindowsPe(QByteArray("ZM")));
        QVERIFY(!looksLikeWindowsPe(QByteArray()));
        // The literal is in two pieces because E is a hex digit: written as one, the escape would
        // run on into "7fE".
        QVERIFY(!looksLikeWindowsPe(QByteArray("\x7f" "ELF")));
    }
};

int runUpdateManifestTests(int argc, char **argv)
{
    // qExec() returns the number of failed tests, and main() adds it to those of the other suites,
    // so zero means that this one passed.
    TestUpdateManifest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_update_manifest.moc"
