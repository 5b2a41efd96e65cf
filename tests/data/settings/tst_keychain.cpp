/*
 * Drives KeychainSecureStore against a real keyring: values are written, read back, overwritten
 * and removed through asynchronous tasks, and test::runTask waits for each result. The same tests
 * run in two setups told apart by an environment variable. With a keyring the behaviour tests run
 * and the failure test skips itself; without one, init skips everything but the failure test. The
 * keyring is the only state the tests share, so those that write to it use keys of their own and
 * remove them again.
 */
#include "data/auth/keychain_secure_store.h"
#include "data/auth/secure_store_exception.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QTest>
#include <QUuid>

using namespace bovira;

namespace {

// The run_with_keyring.sh wrapper provides a private, unlocked keyring; the
// tst_keychain_unavailable registration instead points the session bus at
// nothing and sets this variable.
bool expectsNoKeyring()
{
    return !qEnvironmentVariableIsEmpty("BOVIRA_EXPECT_NO_KEYRING");
}

// The random part keeps apart the entries of different tests and runs, so a value left by an
// aborted run cannot be read as this one's.
QString uniqueKey(const QString &name)
{
    return name + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // currentTestFunction returns a char pointer, so it is wrapped to compare text instead of
        // addresses. The literal must stay equal to the slot's name, or the failure test would be
        // skipped as well.
        if (expectsNoKeyring() && QByteArray(QTest::currentTestFunction()) != "unavailableStoreThrows")
            QSKIP("needs the keyring that run_with_keyring.sh provides");
    }

    void defaultServiceIsBovira()
    {
        QCOMPARE(KeychainSecureStore().service(), QStringLiteral("bovira"));
    }

    void roundTrip()
    {
        KeychainSecureStore store;
        const QString key = uniqueKey(QStringLiteral("bovira_access"));
        // Accented letters, a character that takes two UTF-16 units, quotes and a semicolon: a
        // store that loses the encoding or escapes the text would return something else.
        const QString secret = QStringLiteral("eyJhbGciOi.ção-ñ-🐄 \"quoted\" ; end");

        test::runTask(store.write(key, secret));
        QCOMPARE(test::runTask(store.read(key)), std::optional<QString>(secret));

        test::runTask(store.remove(key));
        QCOMPARE(test::runTask(store.read(key)), std::optional<QString>());
    }

    void missingKeyReadsAsNone()
    {
        KeychainSecureStore store;
        // A key that was never written is an ordinary answer, an empty optional, and not an
        // exception.
        QCOMPARE(test::runTask(store.read(uniqueKey(QStringLiteral("never_written")))),
                 std::optional<QString>());
    }

    void removingMissingKeyIsNoError()
    {
        KeychainSecureStore store;
        const QString key = uniqueKey(QStringLiteral("never_written"));
        test::runTask(store.remove(key));
        // And twice after a real value.
        test::runTask(store.write(key, QStringLiteral("x")));
        test::runTask(store.remove(key));
        test::runTask(store.remove(key));
        QCOMPARE(test::runTask(store.read(key)), std::optional<QString>());
    }

    void overwriteReplacesValue()
    {
        KeychainSecureStore store;
        const QString key = uniqueKey(QStringLiteral("bovira_refresh"));
        test::runTask(store.write(key, QStringLiteral("first")));
        test::runTask(store.write(key, QStringLiteral("second")));
        QCOMPARE(test::runTask(store.read(key)), std::optional<QString>(QStringLiteral("second")));
        // An empty text is still a value: the read must give an optional that holds an empty
        // string, unlike the empty optional of a missing key.
        test::runTask(store.write(key, QString()));
        QCOMPARE(test::runTask(store.read(key)), std::optional<QString>(QString()));
        test::runTask(store.remove(key));
    }

    void keysAndServicesAreSeparate()
    {
        KeychainSecureStore store;
        // The same key under another service must find nothing, although the first store holds a
        // value for it.
        KeychainSecureStore otherService(QStringLiteral("bovira-tests-other"));
        const QString access = uniqueKey(QStringLiteral("bovira_access"));
        const QString refresh = uniqueKey(QStringLiteral("bovira_refresh"));

        test::runTask(store.write(access, QStringLiteral("A")));
        test::runTask(store.write(refresh, QStringLiteral("R")));
        QCOMPARE(test::runTask(store.read(access)), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(test::runTask(store.read(refresh)), std::optional<QString>(QStringLiteral("R")));
        QCOMPARE(test::runTask(otherService.read(access)), std::optional<QString>());

        test::runTask(store.remove(access));
        QCOMPARE(test::runTask(store.read(refresh)), std::optional<QString>(QStringLiteral("R")));
        test::runTask(store.remove(refresh));
    }

    void overlappingCallsAllComplete()
    {
        // Several calls in flight at once, as when the token pair is saved
        // while a read is pending; each gets its own answer.
        KeychainSecureStore store;
        const QString key1 = uniqueKey(QStringLiteral("one"));
        const QString key2 = uniqueKey(QStringLiteral("two"));
        // Both writes are started before either is waited for. The tasks are then moved into
        // runTask, which takes them over.
        auto write1 = store.write(key1, QStringLiteral("1"));
        auto write2 = store.write(key2, QStringLiteral("2"));
        test::runTask(std::move(write1));
        test::runTask(std::move(write2));
        auto read1 = store.read(key1);
        auto read2 = store.read(key2);
        // The later read is waited for first, so answers handed out in the wrong order would show
        // as swapped values.
        QCOMPARE(test::runTask(std::move(read2)), std::optional<QString>(QStringLiteral("2")));
        QCOMPARE(test::runTask(std::move(read1)), std::optional<QString>(QStringLiteral("1")));
        test::runTask(store.remove(key1));
        test::runTask(store.remove(key2));
    }

    void callStartedWithoutWaitingStillRuns()
    {
        // Signing out starts the removals without waiting for them; a later
        // read must still see them done, in the order they were started.
        KeychainSecureStore store;
        const QString key = uniqueKey(QStringLiteral("bovira_access"));
        test::runTask(store.write(key, QStringLiteral("token")));
        {
            // The task is destroyed at the end of this block without anyone having waited for it.
            auto dropped = store.remove(key);
        }
        QCOMPARE(test::runTask(store.read(key)), std::optional<QString>());
    }

    void unavailableStoreThrows()
    {
        if (!expectsNoKeyring())
            QSKIP("runs as tst_keychain_unavailable, without a session bus");

        KeychainSecureStore store;
        const QString secret = QStringLiteral("top-secret-token-value");
        QElapsedTimer elapsed;
        elapsed.start();

        // The message of the expected exception is kept for the checks below; an empty one counts
        // as a call that did not throw.
        const QString writeMessage = test::failureOf<SecureStoreException>(store.write(QStringLiteral("bovira_access"), secret));
        const QString readMessage = test::failureOf<SecureStoreException>(store.read(QStringLiteral("bovira_access")));
        const QString removeMessage = test::failureOf<SecureStoreException>(store.remove(QStringLiteral("bovira_access")));

        for (const QString &message : {writeMessage, readMessage, removeMessage}) {
            QVERIFY2(!message.isEmpty(), "expected a SecureStoreException");
            QVERIFY(message.startsWith(QStringLiteral("Não foi possível ")));
            QVERIFY(message.contains(QStringLiteral("armazenamento seguro")));
            // The value handed to write must not appear in the error text.
            QVERIFY(!message.contains(secret));
        }
        QVERIFY(writeMessage.contains(QStringLiteral("gravar")));
        QVERIFY(readMessage.contains(QStringLiteral("ler")));
        QVERIFY(removeMessage.contains(QStringLiteral("apagar")));
        // One timer spans the three failing calls, so together they have ten seconds; a call that
        // hangs on the absent bus would exceed that.
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
