// NMX services as service rows: display properties, stream summary and the home comparison.
#include "nmx/NmxServiceRows.h"

#include <optional>

#include "convert/Convert.h"

namespace Nmx {

namespace {

using Services::ServiceEntry;

// This text is also what the stream summary is made of, so a change of its format changes the
// summaries sent to comparison as well as the displayed property.
QByteArray PidText(int16_t pid) {
    return Convert::Decimal(pid) + " / 0x" + Convert::Hex16(pid);
}

// Both sockets are required: a service with a primary input but no backup address or port makes no
// row and is not compared.
bool UsableInput(const ServiceEntry& row) {
    return Convert::HasNonSpace(row.PrimaryIp) && row.PrimaryPort > 0 &&
           Convert::HasNonSpace(row.BackupIp) && row.BackupPort > 0;
}

// The backup socket, the label and the PCR PID take no part, so a change in those alone still
// counts as home. Kind and unit are not tested here, while the index key includes them.
bool SameContent(const ServiceEntry& a, const ServiceEntry& b) {
    return a.PrimaryIp == b.PrimaryIp && a.PrimaryPort == b.PrimaryPort && a.Number == b.Number &&
           a.StreamSummary == b.StreamSummary;
}

}  // namespace

ServiceEntry BuildNmxServiceEntry(const NmxEncoder& encoder, const NmxService& service, int unit) {
    ServiceEntry row;
    row.InUse = true;
    row.ServiceGuid = service.ID;
    row.Kind = Services::KindNmx;
    row.Unit = static_cast<int16_t>(unit);
    row.Label = service.Name;
    row.Number = service.ServiceNumber;
    row.PcrPid = service.PCRPid;
    row.PrimaryIp = service.PrimarySocketDestIP;
    row.PrimaryPort = service.PrimarySocketDestPort;
    row.BackupIp = service.BackupSocketDestIP;
    row.BackupPort = service.BackupSocketDestPort;
    row.SourceOnly = service.SourceOnly;
    row.SwitchState = Services::StateHome;
    row.OnAirLabel = service.Name;
    row.PropertyNames[0] = "Encoder IP";
    row.PropertyValues[0] = encoder.EncoderIpAddress;
    row.PropertyNames[1] = "Encoder UDP ID";
    row.PropertyValues[1] = encoder.EncoderUMPID;

    // Counts only streams that have a type, so an untyped stream leaves no gap in the numbering or
    // in the property indices.
    int k = 0;
    for (const NmxStream& stream : service.Streams) {
        if (stream.StreamType.isEmpty())
            continue;
        if (++k > kListedStreams)
            break;
        const QByteArray prefix = "Stream " + Convert::Decimal(k);
        // Stream 1 has base 5 and fills indices 2 to 6; stream 5 has base 25 and fills 22 to 26.
        // The type is thus always two places before the PID, which the summary relies on.
        const int base = 5 * k;
        row.PropertyNames[base - 3] = prefix + " Name";
        row.PropertyValues[base - 3] = stream.Name;
        row.PropertyNames[base - 2] = prefix + " Type";
        row.PropertyValues[base - 2] = stream.StreamType;
        row.PropertyNames[base - 1] = prefix + " MPEG Stream Type";
        row.PropertyValues[base - 1] = stream.MPEGStreamType;
        row.PropertyNames[base] = prefix + " PID";
        row.PropertyValues[base] = PidText(stream.PID);
        row.PropertyNames[base + 1] = prefix + " Bit Rate";
        row.PropertyValues[base + 1] = Convert::ShortestDecimal(stream.Bitrate);
    }
    // Has to come after the loop, since it reads the property values just filled in.
    row.StreamSummary = BuildStreamSummary(row);
    return row;
}

// Every value index is examined, not only the type indices: a stream named "video" adds a part
// too, holding the value two places on. Clients and the comparison depend on exactly this text.
QByteArray BuildStreamSummary(const ServiceEntry& entry) {
    const auto& values = entry.PropertyValues;
    QByteArray summary;
    // For stream 1 the type is at index 3, so i + 2 is 5, its PID text. A stream named "video"
    // matches at index 2 and adds index 4, its MPEG type. The last step reads index 29.
    for (int i = 0; i <= kLastExaminedProperty; ++i) {
        if (values[i + 1].isEmpty() || values[i + 2].isEmpty())
            continue;
        const QByteArray upper = Convert::ToUpper(values[i]);
        if (upper == "VIDEO")
            summary += "V" + values[i + 2];
        else if (upper == "AUDIO")
            summary += "-A" + values[i + 2];
    }
    return summary;
}

// For stream 1 the type at index 3 needs its MPEG type, PID and bit rate at 4, 5 and 6. Only
// listed streams can be found: a DPI stream that is the sixth typed one does not count.
bool HasDpiStream(const ServiceEntry& entry) {
    const auto& values = entry.PropertyValues;
    for (int i = 0; i <= kLastExaminedProperty; ++i)
        if (Convert::ToUpper(values[i]) == "DPI" && !values[i + 1].isEmpty() &&
            !values[i + 2].isEmpty() && !values[i + 3].isEmpty())
            return true;
    return false;
}

HomeRowIndex::HomeRowIndex(const Services::ServiceTable& table) {
    for (int i = 0; i < table.RowCount(); ++i) {
        const ServiceEntry& row = table.Row(i);
        if (!row.InUse)
            continue;
        QByteArray key = Key(row);
        if (!rows_.contains(key))
            rows_.insert(std::move(key), i);  // the lower index wins
    }
}

int HomeRowIndex::Find(const ServiceEntry& entry) const {
    return rows_.value(Key(entry), -1);
}

// Length-prefixed parts, so that no choice of bytes in one field can imitate another key.
QByteArray HomeRowIndex::Key(const ServiceEntry& entry) {
    // The parts "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
    QByteArray key;
    const auto add = [&key](QByteArrayView part) {
        key += Convert::Decimal(part.size());
        key += ':';
        key += part;
    };
    add(Convert::Decimal(entry.Kind));
    add(Convert::Decimal(entry.Unit));
    add(entry.PrimaryIp);
    add(Convert::Decimal(entry.PrimaryPort));
    add(Convert::Decimal(entry.Number));
    add(entry.StreamSummary);
    return key;
}

void ApplyCurrentService(Services::ServiceTable& table, const ServiceEntry& entry,
                         const HomeRowIndex& homes) {
    const int index = table.FindService(entry.ServiceGuid);
    if (index < 0)
        return;  // known only from current data: not a row
    ServiceEntry& stored = table.EditRow(index);

    int16_t state = Services::StateUnknown;
    QByteArray onAir = "Unknown";
    // The service's own row is tested before the index, because a lower row of the unit may have
    // the same content, and the index would then report that other service.
    if (SameContent(stored, entry)) {
        state = Services::StateHome;
        onAir = stored.Label;
    } else if (const int home = homes.Find(entry); home >= 0) {
        state = Services::StateOther;
        onAir = table.Row(home).Label;
    }
    // Without this return, every refresh would mark every compared row pending, even when nothing
    // had moved.
    if (stored.SwitchState == state && stored.OnAirLabel == onAir)
        return;
    stored.SwitchState = state;
    stored.OnAirLabel = onAir;
    table.MarkRowPending(index);
}

// Only services found in the slot are visited. A row whose service is absent, or fails one of the
// tests below, keeps its earlier state and is not removed.
void BuildNmxServiceTable(const NmxConfigTable& nmx, Services::ServiceTable& table, int slot,
                          int currentUnit) {
    const NmxUnitConfig* config = nmx.Slot(slot);
    if (!config)
        return;
    // A refresh of unit 3 comes with slot 19 and currentUnit 3. The rows must carry 3, since the
    // unit is part of the index key and would otherwise match no stored row.
    const int unit = currentUnit > 0 ? currentUnit : slot;
    // Built once, before the loop, and only for a comparison; whether it exists also decides below
    // between comparing and storing.
    std::optional<HomeRowIndex> homes;
    if (currentUnit > 0)
        homes.emplace(table);

    for (const NmxEncoder& encoder : config->Encoders) {
        if (encoder.EncoderID.isEmpty() || encoder.EncoderIpAddress.isEmpty() ||
            encoder.EncoderUMPID.isEmpty())
            continue;
        for (const NmxService& service : encoder.Services) {
            if (service.Name.isEmpty() || service.ID.isEmpty())
                continue;
            ServiceEntry row = BuildNmxServiceEntry(encoder, service, unit);
            if (!UsableInput(row))
                continue;
            if (homes) {
                ApplyCurrentService(table, row, *homes);
                continue;
            }
            // A service without a usable DPI stream cannot be spliced: a switch source only.
            if (!row.SourceOnly && !HasDpiStream(row))
                row.SourceOnly = true;
            table.AddOrUpdateService(row);
        }
    }
}

}  // namespace Nmx
