// Stands in for the application in the demo script's test: it uses the
// credential storage as the application does, through the session bus it
// finds, and tells what it found.
//   demo_keyring_probe          keeps a credential: "found <value>" when an
//                               earlier run kept one, else "stored <value>"
//   demo_keyring_probe absent   "absent" or "present", changing nothing
#include "data/auth/keychain_secure_store.h"
#include "data/auth/secure_store_exception.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace bovira;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString key = QStringLiteral("demo_probe");
    KeychainSecureStore store;
    try {
        const std::optional<QString> kept = test::runTask(store.read(key));
        if (app.arguments().value(1) == QLatin1String("absent")) {
            out << (kept ? "present" : "absent") << Qt::endl;
            return 0;
        }
        if (kept) {
            out << "found " << *kept << Qt::endl;
            return 0;
        }
        const QString value = QStringLiteral("for %1").arg(qEnvironmentVariable("BOVIRA_API_BASE_URL"));
        test::runTask(store.write(key, value));
        out << "stored " << value << Qt::endl;
        return 0;
    } catch (const SecureStoreException &error) {
        out << "failed " << error.message() << Qt::endl;
        return 1;
    }
}
