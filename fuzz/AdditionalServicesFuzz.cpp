// Fuzz target of the additional services reader, with the rows its services become.
#include "FuzzSupport.h"
#include "convert/Convert.h"
#include "nmx/AdditionalServices.h"
#include "nmx/NmxServiceRows.h"
#include "services/ServiceTable.h"

// Feeds arbitrary bytes to the text reader, checks the shape of each service it accepts, then puts
// the services into slot 1 and builds the service table from that slot. When UseFileReader picks
// the input, the same bytes also pass through a scratch file and the file reader; otherwise the
// parsed encoders are inserted directly. Either way the slot feeds the final row check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input = Fuzz::View(data, size);

    // The bound below counts line ends: "header\nA\nB" allows two encoders, and input without a
    // line end allows none. CRLF counts twice, which only loosens the bound.
    const Nmx::AdditionalServicesRead read = Nmx::ParseAdditionalServices(input);
    // The header line never becomes a service; every other line at most one.
    Fuzz::Require(
        static_cast<qsizetype>(read.Encoders.size()) <= input.count('\n') + input.count('\r'),
        "at most one service per line after the header");
    for (const Nmx::NmxEncoder& encoder : read.Encoders) {
        // Must come before Services[0] is read, which needs a non-empty list.
        Fuzz::Require(encoder.Services.size() == 1, "an added encoder holds one service");
        const Nmx::NmxService& service = encoder.Services[0];
        Fuzz::Require(Convert::HasNonSpace(service.ID), "a kept line has a service GUID");
        Fuzz::Require(service.SourceOnly, "an added service is a source only");
        Fuzz::Require(service.Streams.size() == Nmx::kAdditionalStreams,
                      "an added service has its eleven streams");
        for (const Nmx::NmxStream& stream : service.Streams)
            Fuzz::Require(stream.Enable, "every added stream is enabled");
    }

    // The file reader appends the same services behind what the device list put in the slot.
    Nmx::NmxConfigTable nmx;
    nmx.ClearSlot(1);
    // Taken after ClearSlot, so the later comparison measures only what was appended.
    const size_t before = nmx.Slot(1)->Encoders.size();
    if (Fuzz::UseFileReader(size)) {
        const QString path = Fuzz::ScratchPath(QStringLiteral("NMX_Additional_Services_1.csv"));
        Fuzz::WriteScratch(path, input);
        Nmx::ReadAdditionalServices(nmx, 1, path);
    } else {
        auto& encoders = nmx.Slot(1)->Encoders;
        encoders.insert(encoders.end(), read.Encoders.begin(), read.Encoders.end());
    }
    Fuzz::Require(nmx.Slot(1)->Encoders.size() == before + read.Encoders.size(),
                  "the file reader appends what the text reader reads");

    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    Nmx::BuildNmxServiceTable(nmx, services, 1, 0);
    // Input lines may repeat a GUID. If two used rows shared one, FindService could return only
    // one of them and the check would fail for the other.
    for (int row = 0; row < services.RowCount(); ++row)
        if (services.Row(row).InUse)
            Fuzz::Require(services.FindService(services.Row(row).ServiceGuid) == row,
                          "one row per service GUID");
    return 0;
}
