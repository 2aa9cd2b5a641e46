// The switch dispatcher's NMX branch: one splice job per encoder of the unit's current
// configuration that carries the destination.
#include "services/SwitchDispatcher.h"

#include "scte104/Scte104Messages.h"

namespace Services {

namespace {

// The name within one slot: per encoder only its first service with the GUID is looked at.
QByteArray NameInSlot(const Nmx::NmxUnitConfig& slot, const QByteArray& guid) {
    for (const Nmx::NmxEncoder& encoder : slot.Encoders) {
        for (const Nmx::NmxService& service : encoder.Services) {
            if (service.ID != guid)
                continue;
            if (!service.Name.isEmpty())
                return service.Name;
            // Leaves only the inner loop: when the matching service has no name, the search goes
            // on with the next encoder.
            break;
        }
    }
    return {};
}

}  // namespace

// Both tables are kept as references and must outlive the dispatcher. They are read anew at each
// switch, so later changes to them take effect without further calls.
SwitchDispatcher::SwitchDispatcher(const ServiceTable& services, const Nmx::NmxConfigTable& nmx,
                                   EnqueueSpliceFn enqueueSplice)
    : services_(services), nmx_(nmx), enqueueSplice_(std::move(enqueueSplice)) {}

QByteArray SwitchDispatcher::FindSourceName(const Nmx::NmxConfigTable& nmx,
                                            const QByteArray& sourceGuid) {
    using Nmx::NmxConfigTable;
    // Two passes over the units: slots 17 to 32, then 1 to 16. A name in slot 1 is therefore used
    // only when no current configuration gives one. Slots without a configuration are skipped.
    for (const int first : {NmxConfigTable::CurrentSlot(1), 1}) {
        for (int index = first; index < first + NmxConfigTable::kUnits; ++index) {
            if (const Nmx::NmxUnitConfig* slot = nmx.Slot(index)) {
                QByteArray name = NameInSlot(*slot, sourceGuid);
                if (!name.isEmpty())
                    return name;
            }
        }
    }
    return {};
}

void SwitchDispatcher::DispatchSwitch(const QByteArray& sourceGuid,
                                      const QByteArray& destinationGuid) {
    // Equal GUIDs are the only sign of a way home; the flag is worked out once here and handed to
    // both branches.
    const bool home = sourceGuid == destinationGuid;
    const int row = services_.FindService(destinationGuid);
    // A destination that is not in the catalogue is dropped without any report to the caller.
    if (row < 0)
        return;
    const ServiceEntry& destination = services_.Row(row);
    switch (destination.Kind) {
        case KindNmx:
            DispatchNmxSwitch(destination, sourceGuid, destinationGuid, home);
            break;
        case KindConductor:
            // The handler is a public member set apart from the constructor; until it is set,
            // switches to Conductor rows do nothing.
            if (DispatchConductorSwitch)
                DispatchConductorSwitch(row, sourceGuid, destinationGuid, home);
            break;
        // Also takes Kind 0, the value of a row whose kind was never filled in.
        default:
            break;
    }
}

void SwitchDispatcher::DispatchNmxSwitch(const ServiceEntry& destination,
                                         const QByteArray& sourceGuid,
                                         const QByteArray& destinationGuid, bool home) {
    const Nmx::NmxUnitConfig* current =
        nmx_.Slot(Nmx::NmxConfigTable::CurrentSlot(destination.Unit));
    // Nothing is queued for a unit number outside 1 to kUnits or a unit without a current
    // configuration.
    if (!current || destination.Unit < 1 || destination.Unit > Nmx::NmxConfigTable::kUnits)
        return;
    // The source may belong to any unit, so all are searched, once for the whole dispatch. On the
    // way home the name stays empty until the loop reaches a matching service.
    QByteArray sourceName = home ? QByteArray() : FindSourceName(nmx_, sourceGuid);

    for (const Nmx::NmxEncoder& encoder : current->Encoders) {
        for (const Nmx::NmxService& service : encoder.Services) {
            // The loops do not stop at the first match: a destination carried by two encoders
            // gives two jobs, each with its own address, PID index and UMPID.
            if (service.ID != destinationGuid)
                continue;
            // Must come before the name is copied into the job and its messages. It is set anew
            // for each match, as the same GUID may have different names on different encoders.
            if (home)
                sourceName = service.Name;

            Scte104::SpliceRequest job;
            job.InUse = true;
            job.Status = Scte104::WaitingForSocket;
            job.Retries = 0;
            job.Seconds = 0;
            // No socket yet: -1 cannot be mistaken for index 0.
            job.SocketIndex = -1;
            job.SourceGuid = sourceGuid;
            job.DestinationGuid = destinationGuid;
            job.EncoderIp = encoder.EncoderIpAddress;
            job.EncoderPort = Scte104::kEncoderPort;
            job.DpiPidIndex = service.PIDIndex;
            job.EncoderUmpId = encoder.EncoderUMPID;
            job.SourceName = sourceName;

            // All three messages are built before the job is handed over, so a queued job is
            // always complete.
            auto init = Scte104::BuildInitRequest(job.DpiPidIndex);
            auto prepare =
                Scte104::BuildPrepareMessage(job.DpiPidIndex, job.EncoderUmpId, job.SourceName);
            auto select =
                Scte104::BuildSelectMessage(job.DpiPidIndex, job.EncoderUmpId, job.SourceName);
            // A PID index that cannot be encoded ends the dispatch here; jobs queued for the
            // services before it stay queued.
            if (!init || !prepare || !select)
                return;
            // The results may be empty, so they are read only after the test above.
            job.InitMessage = *init;
            job.PrepareMessage = *prepare;
            job.SelectMessage = *select;
            job.Description = "Switch Source: " + sourceName + " Over Destination: " + service.Name;
            // The job is a local passed by reference and ends with this pass of the loop; a
            // receiver that keeps it must copy it.
            if (enqueueSplice_)
                enqueueSplice_(job);
        }
    }
}

}  // namespace Services
