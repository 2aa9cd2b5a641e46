// Fuzz target of the Conductor channel-page reader: pages of one listing stored into a unit's
// channel table, then registered as service rows.
#include <QSet>

#include "FuzzSupport.h"
#include "conductor/ChannelDiscovery.h"
#include "convert/Convert.h"
#include "services/ServiceTable.h"

namespace {

// Pages of one listing are cut at this separator; a real page holds at most 20 channels.
const QByteArrayView kPageSeparator = "<!--next page-->";
constexpr size_t kMaxPages = 16;
constexpr int kUnit = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto pages = Fuzz::SplitAt(Fuzz::View(data, size), kPageSeparator, kMaxPages);

    Conductor::ChannelList table(1);
    for (const QByteArrayView page : pages) {
        QByteArray problem;
        const int16_t held = Conductor::ParseChannelPage(kUnit, page, table, &problem);
        Fuzz::Require(held == (page.contains("<channel>") ? -1 : 0),
                      "a page holds channels exactly when it has a <channel>");
    }

    QSet<QByteArray> keys;
    for (const Conductor::ConductorChannel& channel : table) {
        if (channel.InUse == 0)
            continue;
        Fuzz::Require(channel.InUse == -1, "an entry is free or in use");
        Fuzz::Require(channel.id > 0 && !channel.name.isEmpty(), "a stored channel is usable");
        Fuzz::Require(channel.ChannelKey == Convert::Decimal(kUnit) + Convert::Decimal(channel.id),
                      "the key is the unit and the id");
        Fuzz::Require(!keys.contains(channel.ChannelKey), "one entry per key");
        keys.insert(channel.ChannelKey);

        // The address and port readers meet every parameter value the Conductor sent.
        for (const QByteArray& uri :
             {channel.network_input_uri, channel.network_input_backup_uri}) {
            const QByteArray host = Conductor::UriHost(uri);
            Fuzz::Require(host.isEmpty() || uri.contains("//" + host), "the host is in the URI");
            Conductor::UriPort(uri);
        }
    }

    Services::ServiceTable services;
    services.EnsureRows(Services::ServiceTable::kInitialRows);
    QByteArray problem;
    Conductor::RegisterChannelServices(kUnit, table, services, &problem);
    for (int row = 0; row < services.RowCount(); ++row) {
        const Services::ServiceEntry& entry = services.Row(row);
        if (!entry.InUse)
            continue;
        Fuzz::Require(keys.contains(entry.ServiceGuid), "a row is a stored channel");
        Fuzz::Require(entry.Kind == 2 && entry.Unit == kUnit && entry.SwitchState == 2,
                      "a channel row is a Conductor row of the unit, state unknown");
        Fuzz::Require(Convert::HasNonSpace(entry.PrimaryIp) && Convert::HasNonSpace(entry.BackupIp),
                      "a registered channel has both input addresses");
    }
    return 0;
}
