/*
 * Checks the four field rules of RegistrationValidator from one table of cases. Each row names a
 * field, a value, a password and the expected answer; the test body picks the rule by the field
 * name and compares its answer with the expected one. The password column matters to the
 * confirmation rows alone. A new case is one more row, while a new field also needs a branch in
 * the body.
 */
#include "data/auth/registration_validator.h"

#include <QTest>

using namespace bovira;

class TestRegistrationValidator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("password"); // what the confirmation is compared with
        QTest::addColumn<bool>("valid");
        const QString secret = QStringLiteral("segredo123");

        QTest::newRow("email") << "email" << "ana@x.com" << "" << true;
        QTest::newRow("email with blanks around") << "email" << "  ana@x.com " << "" << true;
        QTest::newRow("email without at") << "email" << "ana.x.com" << "" << false;
        QTest::newRow("email without dot") << "email" << "ana@x" << "" << false;
        QTest::newRow("blank email") << "email" << "   " << "" << false;
        QTest::newRow("empty email") << "email" << "" << "" << false;

        QTest::newRow("user of 3") << "username" << "ana" << "" << true;
        // Both ends of the length range are probed: 3 and 30 characters pass, 2 and 31 fail.
        QTest::newRow("user of 30") << "username" << QString(30, QLatin1Char('a')) << "" << true;
        QTest::newRow("user with dot, underscore, digits") << "username" << "ana.souza_1" << "" << true;
        QTest::newRow("user with blanks around") << "username" << " ana " << "" << true;
        QTest::newRow("user of 2") << "username" << "an" << "" << false;
        // Four characters with the blanks, two without them: the length is taken after trimming,
        // or this name would pass.
        QTest::newRow("user of 2 with blanks around") << "username" << " an " << "" << false;
        QTest::newRow("user of 31") << "username" << QString(31, QLatin1Char('a')) << "" << false;
        QTest::newRow("user with hyphen") << "username" << "ana-s" << "" << false;
        QTest::newRow("user with blank inside") << "username" << "ana s" << "" << false;
        QTest::newRow("user non-ASCII") << "username" << "joão" << "" << false;
        QTest::newRow("user with line break inside") << "username" << "ana\nx" << "" << false;

        QTest::newRow("password of 8") << "password" << "12345678" << "" << true;
        QTest::newRow("password of 7") << "password" << "1234567" << "" << false;
        // Seven digits and a blank make eight characters, so a password is measured untrimmed,
        // unlike the email and the user name.
        QTest::newRow("blanks count in the password") << "password" << "1234567 " << "" << true;

        QTest::newRow("confirmation equal") << "confirmation" << secret << secret << true;
        QTest::newRow("confirmation with trailing blank") << "confirmation" << secret + QLatin1Char(' ') << secret
                                                          << false;
        QTest::newRow("confirmation in other case") << "confirmation" << secret.toUpper() << secret << false;
        QTest::newRow("empty confirmation") << "confirmation" << "" << secret << false;
        // The two strings are equal here, yet the answer is false: equality alone does not make a
        // confirmation valid.
        QTest::newRow("empty confirmation of empty password") << "confirmation" << "" << "" << false;
    }

    void rules()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, password);
        QFETCH(bool, valid);
        // The final else fails a row whose field name matches no branch, so a misspelt name cannot
        // pass without testing anything.
        if (field == QLatin1String("email"))
            QCOMPARE(RegistrationValidator::isValidEmail(value), valid);
        else if (field == QLatin1String("username"))
            QCOMPARE(RegistrationValidator::isValidUsername(value), valid);
        else if (field == QLatin1String("password"))
            QCOMPARE(RegistrationValidator::isValidPassword(value), valid);
        else if (field == QLatin1String("confirmation"))
            QCOMPARE(RegistrationValidator::isValidConfirmation(password, value), valid);
        else
            QFAIL("no rule for the field");
    }
};

QTEST_GUILESS_MAIN(TestRegistrationValidator)
#include "tst_registration_validator.moc"
