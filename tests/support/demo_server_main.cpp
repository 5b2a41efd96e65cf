// A stand-in vendor server with one demo account and one farm, for trying the
// application by hand against 127.0.0.1. Usage: bovira_demo_server [port [delay-ms]]
// (a delay holds every answer that long, as a slow link would)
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
    int delayMs = 0;
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = true;
    if (arguments.size() > 1)
        port = arguments.at(1).toUShort(&ok);
    if (ok && arguments.size() > 2)
        delayMs = arguments.at(2).toInt(&ok);
    if (!ok || delayMs < 0 || arguments.size() > 3) {
        QTextStream(stderr) << "Usage: bovira_demo_server [port [delay-ms]]  (default " << DefaultPort << ", 0)"
                            << Qt::endl;
        return 2;
    }

    FakeServer server;
    DemoBackend backend(server, &out());
    backend.setAnswerDelay(delayMs);
    if (!server.listen(port)) {
        QTextStream(stderr) << "Cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }

    out() << "Bovira demo server at " << server.baseUrl().toString() << Qt::endl
          << "Sign in with user \"" << DemoBackend::demoUsername() << "\" and password \""
          << DemoBackend::demoPassword() << "\". Stop with Ctrl+C." << Qt::endl;
    return app.exec();
}
