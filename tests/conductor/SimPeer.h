// The conductor-sim stand-in as a peer of the tests: started on a free loopback port, its log
// of received requests read back as records.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <vector>

#include "TestSupport.h"

namespace ConductorTest {

struct SimRequest {
    QByteArray Method;
    QByteArray Target;
    QList<QByteArray> Headers;  // the header lines as received, without CR LF
    QByteArray Body;
};

class SimPeer {
  public:
    // Starts conductor-sim with the given options on a free port; false when it did not come up.
    bool Start(const QStringList& options);
    // "127.0.0.1:PORT": a unit address that reaches this stand-in.
    QByteArray Address() const { return "127.0.0.1:" + QByteArray::number(port_); }
    quint16 Port() const { return port_; }
    // Every request the stand-in has logged so far, in order.
    std::vector<SimRequest> Requests();
    // Waits (bounded) until the stand-in has logged at least `count` requests.
    bool WaitForRequests(size_t count, int timeoutMs = 5000);

  private:
    TestSupport::ChildProcess process_;
    quint16 port_ = 0;
};

}  // namespace ConductorTest
