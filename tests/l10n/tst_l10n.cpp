/*
 * Checks the interface texts of the three languages and the labels that domain codes get in them.
 * A slot ending in `_data` fills a table and Qt Test runs the slot of the same name once per row.
 * Label rows carry a code, a language and the expected text; the test looks the catalogue up by
 * language, puts a DomainLabels over it and compares the answer. Unknown codes are expected back
 * unchanged, except breeds, whose first letter is raised. No state passes from one test to the
 * next.
 */
#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "util/locale_codes.h"

#include <QTest>

using namespace bovira;

namespace {

// Decodes as UTF-8, which the accented labels need: read as Latin-1, the "í" of "Excluído" would
// become two characters.
QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Gives a reference that the callers go on using after the QLocale built here is gone.
const AppLocalizations &catalogue(const QString &language)
{
    return lookupAppLocalizations(QLocale(language));
}

} // namespace

class TestL10n : public QObject
{
    Q_OBJECT

private:
    // Adds one row per language for a code and its three labels.
    static void addLabelRows(const char *code, const char *pt, const char *es, const char *en)
    {
        // The row name joins code and language, so "dead" gives "dead pt", "dead es" and "dead en"
        // in a failure report. Keep the order of addLabelColumns: all three columns are strings,
        // so Qt Test would not notice two swapped values.
        QTest::addRow("%s pt", code) << s(code) << QStringLiteral("pt") << s(pt);
        QTest::addRow("%s es", code) << s(code) << QStringLiteral("es") << s(es);
        QTest::addRow("%s en", code) << s(code) << QStringLiteral("en") << s(en);
    }

    // Has to run before the first addLabelRows of a table, since Qt Test needs the columns before
    // a row. QFETCH finds them by these names.
    static void addLabelColumns()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
    }

private Q_SLOTS:
    // ---- AppLocalizations --------------------------------------------------

    void lookupPicksVariantByLanguage_data()
    {
        // A region falls back to its language, so es_AR expects "es". The language code is
        // compared too because "Mapa" is both Portuguese and Spanish.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("map");
        QTest::newRow("pt") << QLocale(s("pt")) << s("pt") << s("Mapa");
        QTest::newRow("pt_BR") << QLocale(s("pt_BR")) << s("pt") << s("Mapa");
        QTest::newRow("pt_PT") << QLocale(s("pt_PT")) << s("pt") << s("Mapa");
        QTest::newRow("es") << QLocale(s("es")) << s("es") << s("Mapa");
        QTest::newRow("es_AR") << QLocale(s("es_AR")) << s("es") << s("Mapa");
        QTest::newRow("en") << QLocale(s("en")) << s("en") << s("Map");
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << s("en") << s("Map");
    }

    void lookupPicksVariantByLanguage()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, language);
        QFETCH(QString, map);
        const AppLocalizations &texts = lookupAppLocalizations(locale);
        QCOMPARE(texts.languageCode(), language);
        QCOMPARE(texts.map(), map);
        QVERIFY(isSupportedLocale(locale));
    }

    void lookupAnswersTheRightVariantType()
    {
        // The pointer form of dynamic_cast gives null for a wrong type, which fails the check; the
        // reference form would throw.
        QVERIFY(dynamic_cast<const AppLocalizationsPt *>(&catalogue(s("pt"))));
        QVERIFY(dynamic_cast<const AppLocalizationsEs *>(&catalogue(s("es"))));
        QVERIFY(dynamic_cast<const AppLocalizationsEn *>(&catalogue(s("en"))));
        // The interface locales that toLocale gives all have a catalogue.
        for (const char *code : {"pt-BR", "en", "es"})
            QVERIFY(isSupportedLocale(LocaleCodes::toLocale(s(code))));
    }

    void unsupportedLanguagesAreRejected()
    {
        QVERIFY(!isSupportedLocale(QLocale(s("fr"))));
        QVERIFY(!isSupportedLocale(QLocale(s("iw"))));
        QVERIFY(!isSupportedLocale(QLocale::c()));
    }

    void variantsAnswerTheirOwnLanguage()
    {
        // Built without the lookup, so a failure points at the texts and not at the choice of
        // variant. statusExcluded tells all three apart, while map() only sets English off.
        AppLocalizationsPt pt;
        AppLocalizationsEs es;
        AppLocalizationsEn en;
        QCOMPARE(pt.map(), s("Mapa"));
        QCOMPARE(es.map(), s("Mapa"));
        QCOMPARE(en.map(), s("Map"));
        QCOMPARE(pt.statusExcluded(), s("Excluído"));
        QCOMPARE(es.statusExcluded(), s("Excluido"));
        QCOMPARE(en.statusExcluded(), s("Excluded"));
    }

    // ---- DomainLabels ------------------------------------------------------

    void status_data()
    {
        addLabelColumns();
        addLabelRows("active", "Ativo", "Activo", "Active");
        addLabelRows("sold", "Vendido", "Vendido", "Sold");
        addLabelRows("sold_frigorifico", "Vendido (Frigorífico)", "Vendido (frigorífico)", "Sold (slaughterhouse)");
        addLabelRows("dead", "Morto", "Muerto", "Dead");
        addLabelRows("transferred", "Transferido", "Transferido", "Transferred");
        addLabelRows("missing", "Extraviado", "Extraviado", "Missing");
        addLabelRows("excluded", "Excluído", "Excluido", "Excluded");
        // Codes match exactly: "Active" is not "active" and comes back as it is, like the unknown
        // "lost".
        addLabelRows("lost", "lost", "lost", "lost");
        addLabelRows("Active", "Active", "Active", "Active");
        addLabelRows("", "", "", "");
    }

    void status()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, label);
        QCOMPARE(DomainLabels(catalogue(language)).status(code), label);
    }

    void pregnancy_data()
    {
        addLabelColumns();
        // An empty code means not specified here, whereas status gives it back empty. The code
        // "empty" is a separate case with its own label.
        addLabelRows("", "Não informado", "No informado", "Not specified");
        addLabelRows("pregnant", "Cheia", "Preñada", "Pregnant");
        addLabelRows("empty", "Vazia", "Vacía", "Open (empty)");
        addLabelRows("abortion", "Aborto", "Aborto", "Abortion");
        addLabelRows("Pregnant", "Pregnant", "Pregnant", "Pregnant");
        addLabelRows("unknown", "unknown", "unknown", "unknown");
    }

    void pregnancy()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, label);
        QCOMPARE(DomainLabels(catalogue(language)).pregnancy(code), label);
    }

    void pregnancyOfNone()
    {
        // Needs its own slot, as the string column of the table cannot hold nullopt. The texts
        // equal those of the empty code.
        QCOMPARE(DomainLabels(catalogue(s("pt"))).pregnancy(std::nullopt), s("Não informado"));
        QCOMPARE(DomainLabels(catalogue(s("es"))).pregnancy(std::nullopt), s("No informado"));
        QCOMPARE(DomainLabels(catalogue(s("en"))).pregnancy(std::nullopt), s("Not specified"));
    }

    void category_data()
    {
        addLabelColumns();
        addLabelRows("bezerro", "Bezerro(a)", "Ternero/a", "Calf");
        addLabelRows("bezerra", "Bezerra", "Ternera", "Heifer calf");
        addLabelRows("garrote", "Garrote", "Novillo joven", "Yearling steer");
        addLabelRows("novilha", "Novilha", "Vaquilla", "Heifer");
        addLabelRows("boi", "Boi", "Novillo", "Steer");
        addLabelRows("vaca", "Vaca", "Vaca", "Cow");
        addLabelRows("touro", "Touro", "Toro", "Bull");
        addLabelRows("matriz", "Matriz", "Matriz", "Brood cow");
        addLabelRows("reprodutor", "Reprodutor", "Reproductor", "Breeding bull");
        addLabelRows("outro", "Outro", "Otro", "Other");
        addLabelRows("Boi", "Boi", "Boi", "Boi");
        addLabelRows("VACA", "VACA", "VACA", "VACA");
        addLabelRows("", "", "", "");
    }

    void category()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, label);
        QCOMPARE(DomainLabels(catalogue(language)).category(code), label);
    }

    void breed_data()
    {
        addLabelColumns();
        addLabelRows("", "—", "—", "—");
        addLabelRows("cruzamento", "Cruzamento", "Cruce", "Crossbreed");
        addLabelRows("outro", "Outro", "Otro", "Other");
        // Breeds outside the translated ones only get their first letter raised: "brahman x
        // nelore" becomes "Brahman x nelore", with the rest kept. "ébano" needs Unicode
        // upper-casing, and "1nelore" starts with nothing to raise.
        addLabelRows("nelore", "Nelore", "Nelore", "Nelore");
        addLabelRows("angus", "Angus", "Angus", "Angus");
        addLabelRows("Angus", "Angus", "Angus", "Angus");
        addLabelRows("brahman x nelore", "Brahman x nelore", "Brahman x nelore", "Brahman x nelore");
        addLabelRows("ébano", "Ébano", "Ébano", "Ébano");
        addLabelRows("x", "X", "X", "X");
        addLabelRows("1nelore", "1nelore", "1nelore", "1nelore");
    }

    void breed()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, label);
        QCOMPARE(DomainLabels(catalogue(language)).breed(code), label);
    }

    void sex_data()
    {
        addLabelColumns();
        addLabelRows("M", "Macho", "Macho", "Male");
        addLabelRows("F", "Fêmea", "Hembra", "Female");
        // An empty code stays empty, but a missing one gives a dash in sexOfNone, so the two cases
        // must stay apart.
        addLabelRows("", "", "", "");
        addLabelRows("m", "m", "m", "m");
        addLabelRows("X", "X", "X", "X");
    }

    void sex()
    {
        QFETCH(QString, code);
        QFETCH(QString, language);
        QFETCH(QString, label);
        QCOMPARE(DomainLabels(catalogue(language)).sex(code), label);
    }

    void sexOfNone()
    {
        for (const char *language : {"pt", "es", "en"})
            QCOMPARE(DomainLabels(catalogue(s(language))).sex(std::nullopt), s("—"));
    }

    void labelsFollowTheCatalogueTheyHold()
    {
        AppLocalizationsEn english;
        const DomainLabels labels(english);
        // Compares addresses: the labels must refer to the very catalogue passed in, not to a
        // copy. The cast gives both sides one pointer type.
        QCOMPARE(&labels.localizations(), static_cast<const AppLocalizations *>(&english));
        QCOMPARE(labels.status(s("dead")), s("Dead"));
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
