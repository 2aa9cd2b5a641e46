// velmar-client run as a real process against the client service on loopback.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "ClientFixture.h"

namespace {

using ClientTests::ClientFixture;

struct ToolRun {
    // Stays -1 when the program did not start or did not end in time, so it cannot pass for an
    // expected exit status.
    int ExitCode = -1;
    QByteArray Output;
};

class ClientToolTest : public ClientFixture {
  protected:
    // Puts the service's port in front of the arguments. Tests that give a port of their own, or
    // none, pass false for withPort.
    ToolRun Tool(QStringList arguments, bool withPort = true) {
        if (withPort)
            arguments = QStringList{"--port", QString::number(port_)} + arguments;
        TestSupport::ChildProcess child;
        ToolRun run;
        if (!child.Start(TestSupport::ToolPath("velmar-client"), arguments)) {
            ADD_FAILURE() << "velmar-client did not start";
            return run;
        }
        // The service answers from this test process, so the wait has to keep its event loop
        // running; blocking on the child would leave its requests unanswered.
        const bool ended = TestSupport::WaitUntil(
            [&] { return child.Process().state() == QProcess::NotRunning; }, 20000);
        EXPECT_TRUE(ended) << "velmar-client did not end";
        run.Output = child.Output();
        // The exit code is meaningful only once the process has finished; the output is collected
        // either way.
        if (ended)
            run.ExitCode = child.Process().exitCode();
        return run;
    }
};

TEST_F(ClientToolTest, ServicesPrintsEveryRowAsATable) {
    services_.RecordSwitchResult("GUID-A", "GUID-C");
    const ToolRun run = Tool({"services"});
    EXPECT_EQ(run.ExitCode, 0);
    // Each column is as wide as its longest cell plus two blanks, so "Charlie" sets the width of
    // LABEL. GUID-C reads "other" with Alpha on air because of the switch recorded above.
    EXPECT_EQ(run.Output,
              "GUID    KIND  UNIT  LABEL    STATE  ON AIR\n"
              "GUID-A  1     1     Alpha    home   Alpha\n"
              "GUID-B  1     1     Bravo    home   Bravo\n"
              "GUID-C  1     1     Charlie  other  Alpha\n");
}

TEST_F(ClientToolTest, SwitchHomeMessageTimeAndDateSpeakTheProtocol) {
    struct Case {
        QStringList arguments;
        QByteArray output;
    };
    const Case cases[] = {
        {{"switch", "GUID-A", "GUID-B"}, "switch requested: GUID-A over GUID-B\n"},
        {{"home", "GUID-C"}, "switch home requested: GUID-C\n"},
        {{"message", "shift change"}, "message logged\n"},
        {{"time"}, "14:05:09\n"},
        {{"date"}, "2024-03-15\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.ExitCode, 0) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.Output, c.output) << c.arguments.join(' ').toStdString();
    }
    using Switch = std::pair<QByteArray, QByteArray>;
    // Only switch and home reach the dispatcher, and home puts its one GUID in both places.
    EXPECT_EQ(dispatched_, (std::vector<Switch>{{"GUID-A", "GUID-B"}, {"GUID-C", "GUID-C"}}));
    EXPECT_TRUE(ClientLog().contains("From Client IP Address: 127.0.0.1\r\nshift change\r\n"));
}

TEST_F(ClientToolTest, NoticesAndWatchShowWhatArrivesForTheConversation) {
    // Counts the requests handled in one run, so that events fall at known points. A notice is
    // queued only for slots in use, and this run has none until its first request has been
    // handled.
    int handled = 0;
    QObject::connect(&service_, &Clients::ClientService::DeliveryHandled, &service_,
                     [&](int, qint64, int, bool) {
                         // The conversation's first request: a notice is waiting from then on.
                         if (++handled == 1)
                             clients_.NotifyAllClients(
                                 "\xB1\x09"
                                 "Give Up For GUID-A");
                         // watch's first poll has ended (A1 02, three A1 01, two D1 01).
                         if (handled == 6)
                             services_.RecordSwitchResult("GUID-A", "GUID-B");
                     });
    const ToolRun watch = Tool({"--interval-ms", "10", "--cycles", "2", "watch"});
    EXPECT_EQ(watch.ExitCode, 0);
    // The first poll prints all three rows and the notice. The switch recorded after the sixth
    // request changes just GUID-B, so the second poll prints one row, and the LABEL column is
    // narrower without "Charlie".
    EXPECT_EQ(watch.Output,
              "GUID    KIND  UNIT  LABEL    STATE  ON AIR\n"
              "GUID-A  1     1     Alpha    home   Alpha\n"
              "GUID-B  1     1     Bravo    home   Bravo\n"
              "GUID-C  1     1     Charlie  home   Charlie\n"
              "notice: Give Up For GUID-A\n"
              "GUID    KIND  UNIT  LABEL  STATE  ON AIR\n"
              "GUID-B  1     1     Bravo  other  Alpha\n");

    // The handler is still connected, and the next run is a new conversation without the earlier
    // notice. Counting from 0 again lets its first request queue one.
    handled = 0;
    const ToolRun notices = Tool({"notices"});
    EXPECT_EQ(notices.ExitCode, 0);
    EXPECT_EQ(notices.Output, "Give Up For GUID-A\n");
}

TEST_F(ClientToolTest, FailuresGiveAClearLineAndAnExitStatus) {
    QTcpServer closer;
    ASSERT_TRUE(closer.listen(QHostAddress::LocalHost, ClientTests::FreePort()));
    // Accepts the connection and drops it when the request arrives, so the tool connects but gets
    // no reply. On closedPort nothing listens, so there the connection itself fails.
    QObject::connect(&closer, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = closer.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->abort(); });
    });
    struct Case {
        QStringList arguments;
        int exitCode;
        QByteArray message;
    };
    const QString closedPort = QString::number(ClientTests::FreePort());
    // Status 1 stands for a server that cannot be reached or closes the connection, status 2 for a
    // command line that is refused.
    const Case cases[] = {
        {{"--port", closedPort, "time"}, 1, "velmar-client: cannot reach 127.0.0.1 port"},
        {{"--port", QString::number(closer.serverPort()), "time"},
         1,
         "velmar-client: the server closed the connection"},
        {{"frobnicate"}, 2, "velmar-client: frobnicate: unknown command or wrong arguments"},
        {{"switch", "only-one"}, 2, "velmar-client: switch: unknown command or wrong arguments"},
        {{}, 2, "velmar-client: no command given"},
        {{"--port", "99999", "time"}, 2, "velmar-client: --port takes a port number"},
        {{"--bogus", "time"}, 2, "velmar-client: unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Tool(c.arguments, false);
        EXPECT_EQ(run.ExitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.Output.contains(c.message))
            << c.arguments.join(' ').toStdString() << ": " << run.Output.toStdString();
    }
}

}  // namespace
