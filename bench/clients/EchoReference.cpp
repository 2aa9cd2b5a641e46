// The reference for the client service's throughput: the least a Qt request/reply server can
// do, reading each delivery and answering its header with a fixed code.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const quint16 port = args.size() > 1 ? static_cast<quint16>(args[1].toUInt()) : 0;
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "bench_client_echo_ref: cannot listen on %u\n", port);
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        // Bounded: one socket per pending connection.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray request = socket->readAll();
                if (request.size() >= 5)
                    socket->write(request.first(4) + "\xF1\x01");
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    std::printf("listening %u\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
