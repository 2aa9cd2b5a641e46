// The Conductor request queue and the header block.
#include "conductor/ConductorQueue.h"

namespace Conductor {

// Keeps waiting requests in a fixed table and builds their header block. Add copies the request
// whole, InUse included, so one passed with InUse 0 leaves its slot free for the next Add to
// overwrite.
bool ConductorQueue::Add(const ConductorRequest& request) {
    for (ConductorRequest& slot : slots_) {
        if (slot.InUse == 0) {
            slot = request;
            return true;
        }
    }
    return false;
}

int ConductorQueue::CountWaiting() const {
    int count = 0;
    // A taken slot holds -1, so summing InUse itself would count downwards.
    for (const ConductorRequest& slot : slots_)
        count += slot.InUse != 0 ? 1 : 0;
    return count;
}

QByteArray BuildConductorHeaders(QByteArrayView host) {
    QByteArray block;
    block.reserve(160 + host.size());
    block.append("Connection: close\r\n");
    block.append("Content-Type: application/xml\r\n");
    block.append("Accept: application/xml\r\n");
    block.append("User-Agent: Mozilla/4.0 (compatible; Win32; WinHttp.WinHttpRequest.5)\r\n");
    block.append("Host: ").append(host).append("\r\n");
    block.append("\r\n");
    return block;
}

}  // namespace Conductor
