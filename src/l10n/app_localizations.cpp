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
