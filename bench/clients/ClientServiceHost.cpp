// The real client service on its own, for the load runs: a table of --rows service rows and
// one listener on 127.0.0.1.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "base/Clock.h"
#include "clients/ClientService.h"
#include "clients/ClientTable.h"
#include "logs/ServerLog.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

// Fills a service table, starts the client service on the port given as first argument and prints
// "listening", the word the load program waits for before it connects. The second argument is the
// number of rows, 100 when absent. The log goes to a temporary folder that is removed when the
// program ends normally.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QByteArray port = args.value(1, "0").toLatin1();
    const int rows = args.value(2, "100").toInt();

    QTemporaryDir logDir;
    Base::SystemClock clock;
    Logs::ServerLog log(logDir.path(), clock);
    Settings::ServerSettings settings;
    // Entry 1 is the one named in the StartListening call below.
    settings.NicIpAddress[1] = "127.0.0.1";
    settings.NicPort[1] = port;
    Services::ServiceTable services;
    for (int i = 0; i < rows; ++i) {
        Services::ServiceEntry row;
        row.InUse = true;
        row.ServiceGuid = "7A3F0C2E-0000-4000-8000-" + QByteArray::number(100000000000 + i);
        row.Kind = Services::KindNmx;
        row.Unit = 1;
        row.Label = "Service " + QByteArray::number(i);
        row.PropertyNames[0] = "Encoder IP";
        row.PropertyValues[0] = "10.0.0.1";
        row.OnAirLabel = row.Label;
        services.AddOrUpdateService(row);
    }
    Clients::ClientTable clients;
    Clients::ClientService service(clients, services, settings, clock, log);
    if (!service.StartListening(1)) {
        std::fprintf(stderr, "bench_client_host: cannot listen on %s\n", port.constData());
        return 1;
    }
    std::printf("listening %s\n", port.constData());
    // Output to a pipe is held in a buffer, so without the flush the waiting load program would
    // not see the line.
    std::fflush(stdout);
    return app.exec();
}
