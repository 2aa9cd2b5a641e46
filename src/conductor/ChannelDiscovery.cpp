// Channel-list readers. Every marker is matched exactly, case-sensitive, as the Conductor
// writes it; a marker that is missing gives an empty field.
#include "conductor/ChannelDiscovery.h"

#include <vector>

#include "convert/Convert.h"

namespace Conductor {

namespace {

// Reads channel pages by plain text search for fixed markers, not with an XML parser, and carries
// the result over to the service table in two stages. ParseChannelPage cuts a page into channels
// and merges them into the unit's channel table by key, so several pages can build up one table.
// RegisterChannelServices then walks that table and takes address and port out of the input URIs
// to make service rows. Both stages stop at the first number that does not fit 16 bits and keep
// what they had stored before it.
constexpr QByteArrayView kChannelTag = "<channel>";
// The closing ">" is part of both tags: it keeps "<channel>" from matching "<channel_param>", and
// this one from matching "<channel_params type=...".
constexpr QByteArrayView kParamTag = "<channel_param>";
constexpr qsizetype kSchemeColonSkip = 4;  // the colon search starts at the 5th character

// The pieces after each occurrence of `tag`, each with the tag put back in front.
std::vector<QByteArray> SplitAfter(QByteArrayView text, QByteArrayView tag) {
    std::vector<QByteArray> pieces;
    qsizetype at = text.indexOf(tag);
    while (at >= 0) {
        const qsizetype start = at + tag.size();
        const qsizetype next = text.indexOf(tag, start);
        // A piece runs to the next opening tag or the end of the text, not to its closing tag.
        // "x<channel>a<channel>b" gives "<channel>a" and "<channel>b"; the "x" is dropped.
        const qsizetype end = next < 0 ? text.size() : next;
        QByteArray piece;
        piece.reserve(tag.size() + end - start);
        piece.append(tag).append(text.sliced(start, end - start));
        pieces.push_back(std::move(piece));
        at = next;
    }
    return pieces;
}

QByteArray Between(QByteArrayView start, QByteArrayView end, QByteArrayView text) {
    return Convert::ExtractBetween(start, end, text, false);
}

std::optional<int16_t> NumberBetween(QByteArrayView start, QByteArrayView end,
                                     QByteArrayView text) {
    return Convert::ToInt16(Convert::LeadingNumber(Between(start, end, text)));
}

void ReadParameters(QByteArrayView channelText, ConductorChannel& channel) {
    // Narrowed to the parameter block first, so the channel's own <name> is not taken for a
    // parameter name.
    const QByteArray params =
        Between("<channel_params type=\"array\">", "</channel_params>", channelText);
    for (const QByteArray& param : SplitAfter(params, kParamTag)) {
        const QByteArray name = Between("<name>", "</name>", param);
        const QByteArray value = Between("<value>", "</value>", param);
        // Names not listed here are ignored, and when a name occurs twice the later value wins.
        if (name == "network_input_uri")
            channel.network_input_uri = value;
        else if (name == "network_input_backup_uri")
            channel.network_input_backup_uri = value;
        else if (name == "output_uri")
            channel.output_uri = value;
        else if (name == "eth4_virtual_ip")
            channel.eth4_virtual_ip = value;
        else if (name == "eth5_virtual_ip")
            channel.eth5_virtual_ip = value;
    }
}

void Describe(QByteArray* problem, const QByteArray& text) {
    if (problem)
        *problem = text;
}

}  // namespace

int16_t ParseChannelPage(int unit, QByteArrayView text, ChannelList& table, QByteArray* problem) {
    const std::vector<QByteArray> channels = SplitAfter(text, kChannelTag);
    for (size_t n = 0; n < channels.size(); ++n) {
        const QByteArray& channelText = channels[n];
        ConductorChannel channel;
        const auto id = NumberBetween("<id type=\"integer\">", "</id>", channelText);
        const auto profileId =
            NumberBetween("<profile_id type=\"integer\">", "</profile_id>", channelText);
        const auto nodeId = NumberBetween("<node_id type=\"integer\">", "</node_id>", channelText);
        // This ends the page and not merely the channel. The return value is still -1, so the
        // caller goes on to the next page.
        if (!id || !profileId || !nodeId) {
            Describe(problem, "a channel number outside 16 bits ended the page after " +
                                  Convert::Decimal(static_cast<qint64>(n)) + " channels");
            break;
        }
        channel.id = *id;
        channel.profile_id = *profileId;
        channel.node_id = *nodeId;
        channel.name = Between("<name>", "</name>", channelText);
        channel.permalink_name = Between("<permalink_name>", "</permalink_name>", channelText);
        channel.status = Between("<status>", "</status>", channelText);
        channel.service_name = Between("<service_name>", "</service_name>", channelText);
        channel.service_provider_name =
            Between("<service_provider_name>", "</service_provider_name>", channelText);
        ReadParameters(channelText, channel);
        // A channel without a positive id or a name is skipped, yet its page still counts as
        // holding channels.
        if (channel.id > 0 && !channel.name.isEmpty()) {
            channel.InUse = -1;
            // Unit and id are written one after the other: unit 2 with id 15 gives "215". The same
            // key later becomes the row's ServiceGuid.
            channel.ChannelKey = Convert::Decimal(unit) + Convert::Decimal(channel.id);
            StoreChannel(table, channel);
        }
    }
    // Depends on the tags found and not on the channels stored, so a page of unusable channels
    // does not end the listing.
    return channels.empty() ? 0 : -1;
}

void StoreChannel(ChannelList& table, const ConductorChannel& channel) {
    qsizetype firstFree = -1;
    for (size_t i = 0; i < table.size(); ++i) {
        ConductorChannel& entry = table[i];
        // The whole table is searched for the key before a free entry is used; taking the first
        // free one at once could store a channel twice.
        if (entry.InUse != 0 && entry.ChannelKey == channel.ChannelKey) {
            entry = channel;
            return;
        }
        if (entry.InUse == 0 && firstFree < 0)
            firstFree = static_cast<qsizetype>(i);
    }
    // No free entry: the table grows and the channel takes the first new element. A table of one
    // used entry becomes 11 long and the channel goes to element 1.
    if (firstFree < 0) {
        firstFree = static_cast<qsizetype>(table.size());
        table.resize(table.size() + 10);
    }
    table[static_cast<size_t>(firstFree)] = channel;
}

void RegisterChannelServices(int unit, const ChannelList& table, Services::ServiceTable& services,
                             QByteArray* problem) {
    for (const ConductorChannel& channel : table) {
        if (channel.InUse != -1 || channel.ChannelKey.isEmpty() || channel.name.isEmpty())
            continue;
        const auto primaryPort = UriPort(channel.network_input_uri);
        const auto backupPort = UriPort(channel.network_input_backup_uri);
        // Checked before the addresses, so an oversized port ends the registering even for a
        // channel that would have been skipped. Rows already added stay.
        if (!primaryPort || !backupPort) {
            Describe(problem, "a port outside 16 bits in channel " + channel.ChannelKey +
                                  " ended the registering of the unit's channels");
            return;
        }
        Services::ServiceEntry row;
        row.InUse = true;
        row.ServiceGuid = channel.ChannelKey;
        row.Kind = Services::KindConductor;
        row.Unit = static_cast<int16_t>(unit);
        row.Label = channel.name;
        row.Number = channel.id;
        row.PcrPid = 0;
        row.PrimaryIp = UriHost(channel.network_input_uri);
        row.PrimaryPort = *primaryPort;
        row.BackupIp = UriHost(channel.network_input_backup_uri);
        row.BackupPort = *backupPort;
        row.SourceOnly = false;
        row.SwitchState = Services::StateUnknown;
        // Both hosts must be present, but a port of 0, meaning the URI had none, is accepted.
        if (Convert::HasNonSpace(row.PrimaryIp) && Convert::HasNonSpace(row.BackupIp))
            services.AddOrUpdateService(row);
    }
}

QByteArray UriHost(QByteArrayView uri) {
    return Between("//", ":", uri);
}

std::optional<int16_t> UriPort(QByteArrayView uri) {
    // An empty URI gives port 0 and not a failure, so a channel without a backup is passed over by
    // the address test instead of ending the registering.
    if (uri.size() <= kSchemeColonSkip)
        return 0;
    const qsizetype colon = uri.indexOf(':', kSchemeColonSkip);
    if (colon < 0)
        return 0;
    return Convert::ToInt16(Convert::LeadingNumber(uri.sliced(colon + 1)));
}

}  // namespace Conductor
