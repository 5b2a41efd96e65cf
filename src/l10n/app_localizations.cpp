#include "l10n/app_localizations.h"

#include "l10n/locale_codes.h"

namespace bovira {

QString AppLocalizationsPt::languageCode() const
{
    return QStringLiteral("pt");
}

QString AppLocalizationsPt::map() const
{
    return QStringLiteral("Mapa");
}

QString AppLocalizationsPt::statusActive() const
{
    return QStringLiteral("Ativo");
}

QString AppLocalizationsPt::statusSold() const
{
    return QStringLiteral("Vendido");
}

QString AppLocalizationsPt::statusSoldSlaughterhouse() const
{
    return QStringLiteral("Vendido (Frigorífico)");
}

QString AppLocalizationsPt::statusDead() const
{
    return QStringLiteral("Morto");
}

QString AppLocalizationsPt::statusTransferred() const
{
    return QStringLiteral("Transferido");
}

QString AppLocalizationsPt::statusMissing() const
{
    return QStringLiteral("Extraviado");
}

QString AppLocalizationsPt::statusExcluded() const
{
    return QStringLiteral("Excluído");
}

QString AppLocalizationsPt::pregnancyNotSpecified() const
{
    return QStringLiteral("Não informado");
}

QString AppLocalizationsPt::pregnancyPregnant() const
{
    return QStringLiteral("Cheia");
}

QString AppLocalizationsPt::pregnancyEmpty() const
{
    return QStringLiteral("Vazia");
}

QString AppLocalizationsPt::pregnancyAbortion() const
{
    return QStringLiteral("Aborto");
}

QString AppLocalizationsPt::categoryCalf() const
{
    return QStringLiteral("Bezerro(a)");
}

QString AppLocalizationsPt::categoryHeiferCalf() const
{
    return QStringLiteral("Bezerra");
}

QString AppLocalizationsPt::categoryYearlingSteer() const
{
    return QStringLiteral("Garrote");
}

QString AppLocalizationsPt::categoryHeifer() const
{
    return QStringLiteral("Novilha");
}

QString AppLocalizationsPt::categorySteer() const
{
    return QStringLiteral("Boi");
}

QString AppLocalizationsPt::categoryCow() const
{
    return QStringLiteral("Vaca");
}

QString AppLocalizationsPt::categoryBull() const
{
    return QStringLiteral("Touro");
}

QString AppLocalizationsPt::categoryBroodCow() const
{
    return QStringLiteral("Matriz");
}

QString AppLocalizationsPt::categoryBreedingBull() const
{
    return QStringLiteral("Reprodutor");
}

QString AppLocalizationsPt::categoryOther() const
{
    return QStringLiteral("Outro");
}

QString AppLocalizationsPt::breedNotSpecified() const
{
    return QStringLiteral("—");
}

QString AppLocalizationsPt::breedCrossbreed() const
{
    return QStringLiteral("Cruzamento");
}

QString AppLocalizationsPt::breedOther() const
{
    return QStringLiteral("Outro");
}

QString AppLocalizationsPt::sexMale() const
{
    return QStringLiteral("Macho");
}

QString AppLocalizationsPt::sexFemale() const
{
    return QStringLiteral("Fêmea");
}

QString AppLocalizationsPt::sexNotSpecified() const
{
    return QStringLiteral("—");
}

QString AppLocalizationsPt::interfaceLanguage() const
{
    return QStringLiteral("Idioma da interface");
}

QString AppLocalizationsPt::languagePortuguese() const
{
    return QStringLiteral("Português (Brasil)");
}

QString AppLocalizationsPt::languageEnglish() const
{
    return QStringLiteral("English");
}

QString AppLocalizationsPt::languageSpanish() const
{
    return QStringLiteral("Español");
}

QString AppLocalizationsPt::loginIdentifier() const
{
    return QStringLiteral("E-mail ou nome de usuário");
}

QString AppLocalizationsPt::password() const
{
    return QStringLiteral("Senha");
}

QString AppLocalizationsPt::confirmPassword() const
{
    return QStringLiteral("Confirmar senha");
}

QString AppLocalizationsPt::signIn() const
{
    return QStringLiteral("Entrar");
}

QString AppLocalizationsPt::forgotPassword() const
{
    return QStringLiteral("Esqueci minha senha");
}

QString AppLocalizationsPt::createAccount() const
{
    return QStringLiteral("Criar conta");
}

QString AppLocalizationsPt::registerIntro() const
{
    return QStringLiteral("Após cadastrar, enviaremos um link de confirmação para seu e-mail.");
}

QString AppLocalizationsPt::email() const
{
    return QStringLiteral("E-mail");
}

QString AppLocalizationsPt::username() const
{
    return QStringLiteral("Nome de usuário");
}

QString AppLocalizationsPt::firstName() const
{
    return QStringLiteral("Nome");
}

QString AppLocalizationsPt::lastName() const
{
    return QStringLiteral("Sobrenome");
}

QString AppLocalizationsPt::goToSignIn() const
{
    return QStringLiteral("Ir para o login");
}

QString AppLocalizationsPt::alreadyHaveAccount() const
{
    return QStringLiteral("Já tem conta?");
}

QString AppLocalizationsPt::navDashboard() const
{
    return QStringLiteral("Painel");
}

QString AppLocalizationsPt::navHerd() const
{
    return QStringLiteral("Rebanho");
}

QString AppLocalizationsPt::navChute() const
{
    return QStringLiteral("Brete");
}

QString AppLocalizationsPt::navReports() const
{
    return QStringLiteral("Relatórios");
}

QString AppLocalizationsPt::navFinance() const
{
    return QStringLiteral("Finanças");
}

QString AppLocalizationsPt::settings() const
{
    return QStringLiteral("Configurações");
}

QString AppLocalizationsPt::signOut() const
{
    return QStringLiteral("Sair");
}

QString AppLocalizationsPt::loading() const
{
    return QStringLiteral("Carregando…");
}

QString AppLocalizationsPt::settingsIntro() const
{
    return QStringLiteral("Preferências e fazendas da conta neste aparelho.");
}

QString AppLocalizationsPt::themeTitle() const
{
    return QStringLiteral("Tema");
}

QString AppLocalizationsPt::themeDescription() const
{
    return QStringLiteral("Escuro e claro como na web. «Sistema» segue o Windows.");
}

QString AppLocalizationsPt::themeDark() const
{
    return QStringLiteral("Escuro");
}

QString AppLocalizationsPt::themeLight() const
{
    return QStringLiteral("Claro");
}

QString AppLocalizationsPt::themeSystem() const
{
    return QStringLiteral("Sistema");
}

QString AppLocalizationsPt::languageTitle() const
{
    return QStringLiteral("Idioma");
}

QString AppLocalizationsPt::languageDescription() const
{
    return QStringLiteral("Salvo na sua conta e usado no app e nos e-mails.");
}

QString AppLocalizationsPt::languageSaved() const
{
    return QStringLiteral("Idioma salvo.");
}

QString AppLocalizationsPt::languageSaveFailed() const
{
    return QStringLiteral("Não foi possível salvar o idioma no servidor. Preferência local mantida.");
}

QString AppLocalizationsPt::visualTagTitle() const
{
    return QStringLiteral("Brinco visual");
}

QString AppLocalizationsPt::earLeft() const
{
    return QStringLiteral("Orelha esquerda");
}

QString AppLocalizationsPt::earRight() const
{
    return QStringLiteral("Orelha direita");
}

QString AppLocalizationsPt::earBoth() const
{
    return QStringLiteral("Ambas");
}

QString AppLocalizationsPt::farmsTitle() const
{
    return QStringLiteral("Fazendas");
}

QString AppLocalizationsPt::createFarm() const
{
    return QStringLiteral("Criar fazenda");
}

QString AppLocalizationsPt::farmListFailed() const
{
    return QStringLiteral("Não foi possível ler as fazendas deste aparelho.");
}

QString AppLocalizationsPt::retry() const
{
    return QStringLiteral("Tentar de novo");
}

QString AppLocalizationsEs::languageCode() const
{
    return QStringLiteral("es");
}

QString AppLocalizationsEs::map() const
{
    return QStringLiteral("Mapa");
}

QString AppLocalizationsEs::statusActive() const
{
    return QStringLiteral("Activo");
}

QString AppLocalizationsEs::statusSold() const
{
    return QStringLiteral("Vendido");
}

QString AppLocalizationsEs::statusSoldSlaughterhouse() const
{
    return QStringLiteral("Vendido (frigorífico)");
}

QString AppLocalizationsEs::statusDead() const
{
    return QStringLiteral("Muerto");
}

QString AppLocalizationsEs::statusTransferred() const
{
    return QStringLiteral("Transferido");
}

QString AppLocalizationsEs::statusMissing() const
{
    return QStringLiteral("Extraviado");
}

QString AppLocalizationsEs::statusExcluded() const
{
    return QStringLiteral("Excluido");
}

QString AppLocalizationsEs::pregnancyNotSpecified() const
{
    return QStringLiteral("No informado");
}

QString AppLocalizationsEs::pregnancyPregnant() const
{
    return QStringLiteral("Preñada");
}

QString AppLocalizationsEs::pregnancyEmpty() const
{
    return QStringLiteral("Vacía");
}

QString AppLocalizationsEs::pregnancyAbortion() const
{
    return QStringLiteral("Aborto");
}

QString AppLocalizationsEs::categoryCalf() const
{
    return QStringLiteral("Ternero/a");
}

QString AppLocalizationsEs::categoryHeiferCalf() const
{
    return QStringLiteral("Ternera");
}

QString AppLocalizationsEs::categoryYearlingSteer() const
{
    return QStringLiteral("Novillo joven");
}

QString AppLocalizationsEs::categoryHeifer() const
{
    return QStringLiteral("Vaquilla");
}

QString AppLocalizationsEs::categorySteer() const
{
    return QStringLiteral("Novillo");
}

QString AppLocalizationsEs::categoryCow() const
{
    return QStringLiteral("Vaca");
}

QString AppLocalizationsEs::categoryBull() const
{
    return QStringLiteral("Toro");
}

QString AppLocalizationsEs::categoryBroodCow() const
{
    return QStringLiteral("Matriz");
}

QString AppLocalizationsEs::categoryBreedingBull() const
{
    return QStringLiteral("Reproductor");
}

QString AppLocalizationsEs::categoryOther() const
{
    return QStringLiteral("Otro");
}

QString AppLocalizationsEs::breedNotSpecified() const
{
    return QStringLiteral("—");
}

QString AppLocalizationsEs::breedCrossbreed() const
{
    return QStringLiteral("Cruce");
}

QString AppLocalizationsEs::breedOther() const
{
    return QStringLiteral("Otro");
}

QString AppLocalizationsEs::sexMale() const
{
    return QStringLiteral("Macho");
}

QString AppLocalizationsEs::sexFemale() const
{
    return QStringLiteral("Hembra");
}

QString AppLocalizationsEs::sexNotSpecified() const
{
    return QStringLiteral("—");
}

QString AppLocalizationsEs::interfaceLanguage() const
{
    return QStringLiteral("Idioma de la interfaz");
}

QString AppLocalizationsEs::languagePortuguese() const
{
    return QStringLiteral("Portugués (Brasil)");
}

QString AppLocalizationsEs::languageEnglish() const
{
    return QStringLiteral("English");
}

QString AppLocalizationsEs::languageSpanish() const
{
    return QStringLiteral("Español");
}

QString AppLocalizationsEs::loginIdentifier() const
{
    return QStringLiteral("Correo o nombre de usuario");
}

QString AppLocalizationsEs::password() const
{
    return QStringLiteral("Contraseña");
}

QString AppLocalizationsEs::confirmPassword() const
{
    return QStringLiteral("Confirmar contraseña");
}

QString AppLocalizationsEs::signIn() const
{
    return QStringLiteral("Iniciar sesión");
}

QString AppLocalizationsEs::forgotPassword() const
{
    return QStringLiteral("Olvidé mi contraseña");
}

QString AppLocalizationsEs::createAccount() const
{
    return QStringLiteral("Crear cuenta");
}

QString AppLocalizationsEs::registerIntro() const
{
    return QStringLiteral("Después de registrarte, enviaremos un enlace de confirmación a tu correo.");
}

QString AppLocalizationsEs::email() const
{
    return QStringLiteral("Correo electrónico");
}

QString AppLocalizationsEs::username() const
{
    return QStringLiteral("Nombre de usuario");
}

QString AppLocalizationsEs::firstName() const
{
    return QStringLiteral("Nombre");
}

QString AppLocalizationsEs::lastName() const
{
    return QStringLiteral("Apellido");
}

QString AppLocalizationsEs::goToSignIn() const
{
    return QStringLiteral("Ir al inicio de sesión");
}

QString AppLocalizationsEs::alreadyHaveAccount() const
{
    return QStringLiteral("¿Ya tienes cuenta?");
}

QString AppLocalizationsEs::navDashboard() const
{
    return QStringLiteral("Panel");
}

QString AppLocalizationsEs::navHerd() const
{
    return QStringLiteral("Hato");
}

QString AppLocalizationsEs::navChute() const
{
    return QStringLiteral("Manga");
}

QString AppLocalizationsEs::navReports() const
{
    return QStringLiteral("Relatórios");
}

QString AppLocalizationsEs::navFinance() const
{
    return QStringLiteral("Finanças");
}

QString AppLocalizationsEs::settings() const
{
    return QStringLiteral("Configuración");
}

QString AppLocalizationsEs::signOut() const
{
    return QStringLiteral("Salir");
}

QString AppLocalizationsEs::loading() const
{
    return QStringLiteral("Cargando…");
}

QString AppLocalizationsEs::settingsIntro() const
{
    return QStringLiteral("Preferencias y fincas de la cuenta en este dispositivo.");
}

QString AppLocalizationsEs::themeTitle() const
{
    return QStringLiteral("Tema");
}

QString AppLocalizationsEs::themeDescription() const
{
    return QStringLiteral("Oscuro y claro como en la web. «Sistema» sigue Windows.");
}

QString AppLocalizationsEs::themeDark() const
{
    return QStringLiteral("Oscuro");
}

QString AppLocalizationsEs::themeLight() const
{
    return QStringLiteral("Claro");
}

QString AppLocalizationsEs::themeSystem() const
{
    return QStringLiteral("Sistema");
}

QString AppLocalizationsEs::languageTitle() const
{
    return QStringLiteral("Idioma");
}

QString AppLocalizationsEs::languageDescription() const
{
    return QStringLiteral("Guardado en tu cuenta y usado en la app y en los correos.");
}

QString AppLocalizationsEs::languageSaved() const
{
    return QStringLiteral("Idioma guardado.");
}

QString AppLocalizationsEs::languageSaveFailed() const
{
    return QStringLiteral("No se pudo guardar el idioma en el servidor. Preferencia local mantenida.");
}

QString AppLocalizationsEs::visualTagTitle() const
{
    return QStringLiteral("Arete visual");
}

QString AppLocalizationsEs::earLeft() const
{
    return QStringLiteral("Oreja izquierda");
}

QString AppLocalizationsEs::earRight() const
{
    return QStringLiteral("Oreja derecha");
}

QString AppLocalizationsEs::earBoth() const
{
    return QStringLiteral("Ambas");
}

QString AppLocalizationsEs::farmsTitle() const
{
    return QStringLiteral("Fincas");
}

QString AppLocalizationsEs::createFarm() const
{
    return QStringLiteral("Crear finca");
}

QString AppLocalizationsEs::farmListFailed() const
{
    return QStringLiteral("No se pudieron leer las fincas de este dispositivo.");
}

QString AppLocalizationsEs::retry() const
{
    return QStringLiteral("Reintentar");
}

QString AppLocalizationsEn::languageCode() const
{
    return QStringLiteral("en");
}

QString AppLocalizationsEn::map() const
{
    return QStringLiteral("Map");
}

QString AppLocalizationsEn::statusActive() const
{
    return QStringLiteral("Active");
}

QString AppLocalizationsEn::statusSold() const
{
    return QStringLiteral("Sold");
}

QString AppLocalizationsEn::statusSoldSlaughterhouse() const
{
    return QStringLiteral("Sold (slaughterhouse)");
}

QString AppLocalizationsEn::statusDead() const
{
    return QStringLiteral("Dead");
}

QString AppLocalizationsEn::statusTransferred() const
{
    return QStringLiteral("Transferred");
}

QString AppLocalizationsEn::statusMissing() const
{
    return QStringLiteral("Missing");
}

QString AppLocalizationsEn::statusExcluded() const
{
    return QStringLiteral("Excluded");
}

QString AppLocalizationsEn::pregnancyNotSpecified() const
{
    return QStringLiteral("Not specified");
}

QString AppLocalizationsEn::pregnancyPregnant() const
{
    return QStringLiteral("Pregnant");
}

QString AppLocalizationsEn::pregnancyEmpty() const
{
    return QStringLiteral("Open (empty)");
}

QString AppLocalizationsEn::pregnancyAbortion() const
{
    return QStringLiteral("Abortion");
}

QString AppLocalizationsEn::categoryCalf() const
{
    return QStringLiteral("Calf");
}

QString AppLocalizationsEn::categoryHeiferCalf() const
{
    return QStringLiteral("Heifer calf");
}

QString AppLocalizationsEn::categoryYearlingSteer() const
{
    return QStringLiteral("Yearling steer");
}

QString AppLocalizationsEn::categoryHeifer() const
{
    return QStringLiteral("Heifer");
}

QString AppLocalizationsEn::categorySteer() const
{
    return QStringLiteral("Steer");
}

QString AppLocalizationsEn::categoryCow() const
{
    return QStringLiteral("Cow");
}

QString AppLocalizationsEn::categoryBull() const
{
    return QStringLiteral("Bull");
}

QString AppLocalizationsEn::categoryBroodCow() const
{
    return QStringLiteral("Brood cow");
}

QString AppLocalizationsEn::categoryBreedingBull() const
{
    return QStringLiteral("Breeding bull");
}

QString AppLocalizationsEn::categoryOther() const
{
    return QStringLiteral("Other");
}

QString AppLocalizationsEn::breedNotSpecified() const
{
    return QStringLiteral("—");
}

QString AppLocalizationsEn::breedCrossbreed() const
{
    return QStringLiteral("Crossbreed");
}

QString AppLocalizationsEn::breedOther() const
{
    return QStringLiteral("Other");
}

QString AppLocalizationsEn::sexMale() const
{
    return QStringLiteral("Male");
}

QString AppLocalizationsEn::sexFemale() const
{
    return QStringLiteral("Female");
}

QString AppLocalizationsEn::sexNotSpecified() const
{
    return QStringLiteral("—");
}

QString AppLocalizationsEn::interfaceLanguage() const
{
    return QStringLiteral("Interface language");
}

QString AppLocalizationsEn::languagePortuguese() const
{
    return QStringLiteral("Portuguese (Brazil)");
}

QString AppLocalizationsEn::languageEnglish() const
{
    return QStringLiteral("English");
}

QString AppLocalizationsEn::languageSpanish() const
{
    return QStringLiteral("Español");
}

QString AppLocalizationsEn::loginIdentifier() const
{
    return QStringLiteral("Email or username");
}

QString AppLocalizationsEn::password() const
{
    return QStringLiteral("Password");
}

QString AppLocalizationsEn::confirmPassword() const
{
    return QStringLiteral("Confirm password");
}

QString AppLocalizationsEn::signIn() const
{
    return QStringLiteral("Sign in");
}

QString AppLocalizationsEn::forgotPassword() const
{
    return QStringLiteral("Forgot password");
}

QString AppLocalizationsEn::createAccount() const
{
    return QStringLiteral("Create account");
}

QString AppLocalizationsEn::registerIntro() const
{
    return QStringLiteral("After signing up, we will send a confirmation link to your email.");
}

QString AppLocalizationsEn::email() const
{
    return QStringLiteral("Email");
}

QString AppLocalizationsEn::username() const
{
    return QStringLiteral("Username");
}

QString AppLocalizationsEn::firstName() const
{
    return QStringLiteral("First name");
}

QString AppLocalizationsEn::lastName() const
{
    return QStringLiteral("Last name");
}

QString AppLocalizationsEn::goToSignIn() const
{
    return QStringLiteral("Go to sign in");
}

QString AppLocalizationsEn::alreadyHaveAccount() const
{
    return QStringLiteral("Already have an account?");
}

QString AppLocalizationsEn::navDashboard() const
{
    return QStringLiteral("Dashboard");
}

QString AppLocalizationsEn::navHerd() const
{
    return QStringLiteral("Herd");
}

QString AppLocalizationsEn::navChute() const
{
    return QStringLiteral("Chute");
}

QString AppLocalizationsEn::navReports() const
{
    return QStringLiteral("Relatórios");
}

QString AppLocalizationsEn::navFinance() const
{
    return QStringLiteral("Finanças");
}

QString AppLocalizationsEn::settings() const
{
    return QStringLiteral("Settings");
}

QString AppLocalizationsEn::signOut() const
{
    return QStringLiteral("Sign out");
}

QString AppLocalizationsEn::loading() const
{
    return QStringLiteral("Loading…");
}

QString AppLocalizationsEn::settingsIntro() const
{
    return QStringLiteral("Preferences and farms for this account on this device.");
}

QString AppLocalizationsEn::themeTitle() const
{
    return QStringLiteral("Theme");
}

QString AppLocalizationsEn::themeDescription() const
{
    return QStringLiteral("Dark and light like the web. “System” follows Windows.");
}

QString AppLocalizationsEn::themeDark() const
{
    return QStringLiteral("Dark");
}

QString AppLocalizationsEn::themeLight() const
{
    return QStringLiteral("Light");
}

QString AppLocalizationsEn::themeSystem() const
{
    return QStringLiteral("System");
}

QString AppLocalizationsEn::languageTitle() const
{
    return QStringLiteral("Language");
}

QString AppLocalizationsEn::languageDescription() const
{
    return QStringLiteral("Saved to your account and used in the app and emails.");
}

QString AppLocalizationsEn::languageSaved() const
{
    return QStringLiteral("Language saved.");
}

QString AppLocalizationsEn::languageSaveFailed() const
{
    return QStringLiteral("Could not save language on the server. Local preference kept.");
}

QString AppLocalizationsEn::visualTagTitle() const
{
    return QStringLiteral("Visual tag");
}

QString AppLocalizationsEn::earLeft() const
{
    return QStringLiteral("Left ear");
}

QString AppLocalizationsEn::earRight() const
{
    return QStringLiteral("Right ear");
}

QString AppLocalizationsEn::earBoth() const
{
    return QStringLiteral("Both");
}

QString AppLocalizationsEn::farmsTitle() const
{
    return QStringLiteral("Farms");
}

QString AppLocalizationsEn::createFarm() const
{
    return QStringLiteral("Create farm");
}

QString AppLocalizationsEn::farmListFailed() const
{
    return QStringLiteral("Could not read the farms on this device.");
}

QString AppLocalizationsEn::retry() const
{
    return QStringLiteral("Try again");
}

bool isSupportedLocale(const QLocale &locale)
{
    const QString language = LocaleCodes::languageCode(locale);
    return language == QLatin1StringView("pt") || language == QLatin1StringView("es")
        || language == QLatin1StringView("en");
}

const AppLocalizations &lookupAppLocalizations(const QLocale &locale)
{
    static const AppLocalizationsPt portuguese;
    static const AppLocalizationsEs spanish;
    static const AppLocalizationsEn english;

    const QString language = LocaleCodes::languageCode(locale);
    if (language == QLatin1StringView("en"))
        return english;
    if (language == QLatin1StringView("es"))
        return spanish;
    if (language == QLatin1StringView("pt"))
        return portuguese;
    Q_ASSERT_X(false, "lookupAppLocalizations",
               "no catalogue for this language; only pt, es and en are supported");
    return portuguese;
}

const AppLocalizations &appLocalizationsFor(const QString &code)
{
    return lookupAppLocalizations(LocaleCodes::toLocale(code));
}

} // namespace bovira
