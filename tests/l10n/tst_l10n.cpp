#include "l10n/app_localizations.h"
#include "l10n/domain_labels.h"
#include "l10n/locale_codes.h"

#include <QTest>

#include <optional>

using namespace bovira;

namespace {

using OptionalText = std::optional<QString>;

QString s(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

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
        QTest::addRow("%s pt", code) << s(code) << QStringLiteral("pt") << s(pt);
        QTest::addRow("%s es", code) << s(code) << QStringLiteral("es") << s(es);
        QTest::addRow("%s en", code) << s(code) << QStringLiteral("en") << s(en);
    }

    static void addLabelColumns()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("label");
    }

private Q_SLOTS:
    // ---- LocaleCodes -------------------------------------------------------

    void normalize_data()
    {
        QTest::addColumn<OptionalText>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << OptionalText() << s("pt-BR");
        QTest::newRow("empty") << OptionalText(QString()) << s("pt-BR");
        QTest::newRow("blanks") << OptionalText(s("   ")) << s("pt-BR");
        QTest::newRow("pt") << OptionalText(s("pt")) << s("pt-BR");
        QTest::newRow("pt-BR") << OptionalText(s("pt-BR")) << s("pt-BR");
        QTest::newRow("pt_BR") << OptionalText(s("pt_BR")) << s("pt-BR");
        QTest::newRow("pt-br") << OptionalText(s("pt-br")) << s("pt-BR");
        QTest::newRow("PT-br") << OptionalText(s("PT-br")) << s("pt-BR");
        QTest::newRow("pt-PT") << OptionalText(s("pt-PT")) << s("pt-BR");
        QTest::newRow("en") << OptionalText(s("en")) << s("en");
        QTest::newRow("en-US") << OptionalText(s("en-US")) << s("en");
        QTest::newRow("EN-us") << OptionalText(s("EN-us")) << s("en");
        QTest::newRow("en_GB padded") << OptionalText(s("  en_GB \n")) << s("en");
        QTest::newRow("es") << OptionalText(s("es")) << s("es");
        QTest::newRow("es_AR") << OptionalText(s("es_AR")) << s("es");
        QTest::newRow("ES") << OptionalText(s("ES")) << s("es");
        QTest::newRow("fr") << OptionalText(s("fr")) << s("pt-BR");
        QTest::newRow("de-DE") << OptionalText(s("de-DE")) << s("pt-BR");
        QTest::newRow("unknown") << OptionalText(s("klingon")) << s("pt-BR");
        QTest::newRow("e alone") << OptionalText(s("e")) << s("pt-BR");
    }

    void normalize()
    {
        QFETCH(OptionalText, code);
        QFETCH(QString, expected);
        QCOMPARE(LocaleCodes::normalize(code), expected);
    }

    void fromLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << QLocale(s("en")) << s("en");
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << s("en");
        QTest::newRow("es") << QLocale(s("es")) << s("es");
        QTest::newRow("es_AR") << QLocale(s("es_AR")) << s("es");
        QTest::newRow("pt") << QLocale(s("pt")) << s("pt-BR");
        QTest::newRow("pt_PT") << QLocale(s("pt_PT")) << s("pt-BR");
        QTest::newRow("fr") << QLocale(s("fr")) << s("pt-BR");
        QTest::newRow("he from iw") << QLocale(s("iw")) << s("pt-BR");
        QTest::newRow("C") << QLocale::c() << s("pt-BR");
    }

    void fromLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QCOMPARE(LocaleCodes::fromLocale(locale), expected);
    }

    void toLocale_data()
    {
        QTest::addColumn<OptionalText>("code");
        QTest::addColumn<QLocale::Language>("language");
        QTest::newRow("en") << OptionalText(s("en")) << QLocale::English;
        QTest::newRow("en-US") << OptionalText(s("en-US")) << QLocale::English;
        QTest::newRow("es") << OptionalText(s("es")) << QLocale::Spanish;
        QTest::newRow("es_AR") << OptionalText(s("es_AR")) << QLocale::Spanish;
        QTest::newRow("pt-BR") << OptionalText(s("pt-BR")) << QLocale::Portuguese;
        QTest::newRow("fr") << OptionalText(s("fr")) << QLocale::Portuguese;
        QTest::newRow("none") << OptionalText() << QLocale::Portuguese;
    }

    void toLocale()
    {
        QFETCH(OptionalText, code);
        QFETCH(QLocale::Language, language);
        const QLocale locale = LocaleCodes::toLocale(code);
        QCOMPARE(locale.language(), language);
        // The locale's language code is what the catalogue lookup uses.
        QCOMPARE(LocaleCodes::languageCode(locale),
                 language == QLocale::English ? s("en") : language == QLocale::Spanish ? s("es") : s("pt"));
    }

    void detectDeviceLanguage_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none listed") << QStringList() << s("pt-BR");
        QTest::newRow("French system") << QStringList{s("fr-FR"), s("fr")} << s("pt-BR");
        QTest::newRow("English first") << QStringList{s("en-US"), s("es")} << s("en");
        QTest::newRow("Spanish first") << QStringList{s("es_MX"), s("en")} << s("es");
        QTest::newRow("Brazil") << QStringList{s("pt-BR")} << s("pt-BR");
        QTest::newRow("only the first counts") << QStringList{s("de"), s("en")} << s("pt-BR");
    }

    void detectDeviceLanguage()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        QCOMPARE(LocaleCodes::detectDeviceLanguage(preferred), expected);
    }

    void detectDeviceLanguageFollowsSystem()
    {
        const QStringList system = QLocale::system().uiLanguages();
        const QString expected = system.isEmpty() ? s("pt-BR") : LocaleCodes::fromLocale(QLocale(system.first()));
        QCOMPARE(LocaleCodes::detectDeviceLanguage(), expected);
    }

    void withdrawnCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::newRow("iw") << s("iw") << s("he");
        QTest::newRow("in") << s("in") << s("id");
        QTest::newRow("ji") << s("ji") << s("yi");
        QTest::newRow("jw") << s("jw") << s("jv");
        QTest::newRow("mo") << s("mo") << s("ro");
        QTest::newRow("pt unchanged") << s("pt") << s("pt");
        QTest::newRow("en unchanged") << s("en") << s("en");
    }

    void withdrawnCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, current);
        QCOMPARE(LocaleCodes::currentLanguageCode(code), current);
    }

    void languageCodeOfLocaleIsCurrentForm()
    {
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("iw"))), s("he"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("in"))), s("id"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("mo"))), s("ro"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("pt_BR"))), s("pt"));
        QCOMPARE(LocaleCodes::languageCode(QLocale(s("es_AR"))), s("es"));
    }

    // ---- AppLocalizations --------------------------------------------------

    void lookupPicksVariantByLanguage_data()
    {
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
        QCOMPARE(&labels.localizations(), static_cast<const AppLocalizations *>(&english));
        QCOMPARE(labels.status(s("dead")), s("Dead"));
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
