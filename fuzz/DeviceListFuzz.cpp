// Fuzz target of the NMX device-list reader and of the service rows built from what it read: a
// home list and a refreshed list, compared the way a refresh does it.
#include <QSet>

#include "FuzzSupport.h"
#include "nmx/NmxDeviceReader.h"
#include "nmx/NmxServiceRows.h"
#include "services/ServiceTable.h"

namespace {

// The input holds the default list, then (after this separator) the refreshed one.
const QByteArrayView kFileSeparator = "\n--refresh--\n";
constexpr int kUnit = 1;

// The shape the reader promises: element 0 of the encoders and of each encoder's services
// stays empty, and each service's streams are ordered video first, then audio by ascending PID.
void CheckShape(const Nmx::NmxUnitConfig& config, QByteArrayView text, bool truncated) {
    Fuzz::Require(!config.Encoders.empty(), "a slot always holds an encoder");
    if (!truncated) {
        const qsizetype starts = text.isEmpty() ? 0 : text.count("<EncoderIpAddress");
        Fuzz::Require(static_cast<qsizetype>(config.Encoders.size()) == starts + 1,
                      "one encoder for each encoder marker");
    }
    for (const Nmx::NmxEncoder& encoder : config.Encoders) {
        Fuzz::Require(!encoder.Services.empty(), "an encoder always holds a service");
        for (const Nmx::NmxService& service : encoder.Services) {
            const auto& streams = service.Streams;
            if (streams.empty())
                continue;
            Fuzz::Require(streams[0].StreamType.isEmpty() || streams[0].StreamType == "Video",
                          "element 0 is the video stream or empty");
            int previousAudioPid = -1;
            for (size_t i = 1; i < streams.size() && i <= 4; ++i) {
                if (streams[i].StreamType != "Audio")
                    break;
                Fuzz::Require(streams[i].PID > previousAudioPid,
                              "the first audio streams come by ascending PID");
                previousAudioPid = streams[i].PID;
            }
        }
    }
}

void CheckRows(const Services::ServiceTable& table) {
    QSet<QByteArray> guids;
    for (int row = 0; row < table.RowCount(); ++row) {
        const Services::ServiceEntry& entry = table.Row(row);
        if (!entry.InUse)
            continue;
        Fuzz::Require(!guids.contains(entry.ServiceGuid), "one row per service GUID");
        guids.insert(entry.ServiceGuid);
        Fuzz::Require(table.FindService(entry.ServiceGuid) == row, "a row is found by its GUID");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input = Fuzz::View(data, size);
    const auto files = Fuzz::SplitAt(input, kFileSeparator, 2);

    // The pure reader on each text, then the file reader the server calls, which must agree.
    Nmx::NmxConfigTable nmx;
    for (int slot = 1; slot < Nmx::NmxConfigTable::kSlots; ++slot)
        nmx.ClearSlot(slot);
    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);

    const int slotOfFile[] = {kUnit, Nmx::NmxConfigTable::CurrentSlot(kUnit)};
    for (size_t i = 0; i < files.size(); ++i) {
        const Nmx::DeviceListRead read = Nmx::ParseNmxDeviceList(files[i]);
        CheckShape(read.Config, files[i], read.Truncated);

        if (Fuzz::UseFileReader(size)) {
            const QString path = Fuzz::ScratchPath(QStringLiteral("NMX_Default_1.xml"));
            Fuzz::WriteScratch(path, files[i]);
            Nmx::ReadNmxDeviceFile(nmx, slotOfFile[i], path);
        } else {
            *nmx.Slot(slotOfFile[i]) = read.Config;
        }
        const auto& encoders = nmx.Slot(slotOfFile[i])->Encoders;
        Fuzz::Require(encoders.size() == read.Config.Encoders.size(),
                      "the file reader reads what the text reader reads");
        for (size_t e = 0; e < encoders.size(); ++e)
            Fuzz::Require(
                encoders[e].EncoderIpAddress == read.Config.Encoders[e].EncoderIpAddress &&
                    encoders[e].Services.size() == read.Config.Encoders[e].Services.size(),
                "the file reader fills the same encoders");

        Nmx::BuildNmxServiceTable(nmx, services, slotOfFile[i], i == 0 ? 0 : kUnit);
        CheckRows(services);
    }
    return 0;
}
