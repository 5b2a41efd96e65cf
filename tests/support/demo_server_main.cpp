// A stand-in vendor server with one demo account and one farm, for trying the
// application by hand against 127.0.0.1. Usage: bovira_demo_server [port]
// It answers the account and farm calls and keeps every record the
// application sends, serving it back in the pulls, until the program ends.

#include "support/demo_backend.h"
#include "support/fake_server.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

using bovira::test::DemoBackend;
using bovira::test::FakeServer;

constexpr quint16 DefaultPort = 8765;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    quint16 port = DefaultPort;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        bool ok = false;
        port = arguments.at(1).toUShort(&ok);
        if (!ok) {
            QTextStream(stderr) << "Usage: bovira_demo_server [port]  (default " << DefaultPort
                                << ")" << Qt::endl;
            return 2;
        }
    }

    FakeServer server;
    DemoBackend backend(server, &out());
    if (!server.listen(port)) {
        QTextStream(stderr) << "Cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }

    out() << "Bovira demo server at " << server.baseUrl().toString() << Qt::endl
          << "Sign in with user \"" << DemoBackend::demoUsername() << "\" and password \""
          << DemoBackend::demoPassword() << "\". Stop with Ctrl+C." << Qt::endl;
    return app.exec();
}
