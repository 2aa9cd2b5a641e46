// The switch dispatcher: turns a client's switch request into work for the equipment that
// carries the destination.
#pragma once

#include <QByteArray>
#include <functional>

#include "nmx/NmxConfig.h"
#include "scte104/SpliceRequest.h"
#include "services/ServiceTable.h"

namespace Services {

class SwitchDispatcher {
  public:
    // Receives every splice job built for an NMX destination (the splice queue's
    // EnqueueSplice, which drops duplicates).
    using EnqueueSpliceFn = std::function<void(const Scte104::SpliceRequest& job)>;

    SwitchDispatcher(const ServiceTable& services, const Nmx::NmxConfigTable& nmx,
                     EnqueueSpliceFn enqueueSplice);

    // Receives every switch whose destination is a Conductor row (DispatchConductorSwitch and
    // the queueing of its requests).
    std::function<void(int destinationRow, const QByteArray& sourceGuid,
                       const QByteArray& destinationGuid, bool home)>
        DispatchConductorSwitch;

    // Source and destination the same GUID means: the destination goes back home. Only queues
    // work; the outcome reaches the service table later.
    void DispatchSwitch(const QByteArray& sourceGuid, const QByteArray& destinationGuid);

    // The name of a source service: the current configurations (slots 17..32) first, the
    // default ones (1..16) only when those have none; within a slot the first service of each
    // encoder with the GUID counts. Empty when no configuration names it.
    static QByteArray FindSourceName(const Nmx::NmxConfigTable& nmx, const QByteArray& sourceGuid);

  private:
    void DispatchNmxSwitch(const ServiceEntry& destination, const QByteArray& sourceGuid,
                           const QByteArray& destinationGuid, bool home);

    const ServiceTable& services_;
    const Nmx::NmxConfigTable& nmx_;
    EnqueueSpliceFn enqueueSplice_;
};

}  // namespace Services
