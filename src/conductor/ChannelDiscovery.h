// Readers of the Conductor channel list: a page of channels into the unit's channel table, and
// the channel table into rows of the service table.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

#include "conductor/ConductorQueue.h"
#include "services/ServiceTable.h"

namespace Conductor {

// Page size asked of the Conductor.
constexpr int kChannelsPerPage = 20;
// Channel ids are 16-bit and positive, so 32767 channels fill at most 1639 pages of 20. A
// Conductor still handing out channels past that page is repeating itself; the listing ends
// there as if an empty page had come.
constexpr int kMaxChannelPages = (32767 + kChannelsPerPage - 1) / kChannelsPerPage;

// Stores every usable channel of one page; -1 when the page held at least one <channel>, else
// 0. A number that does not fit 16 bits ends the page at that channel (the channels before it
// stay) and is described in `problem`.
int16_t ParseChannelPage(int unit, QByteArrayView text, ChannelList& table,
                         QByteArray* problem = nullptr);

// Insert or update by ChannelKey: an in-use entry with the same key is overwritten, else the
// lowest free entry is taken, else the table grows by 10.
void StoreChannel(ChannelList& table, const ConductorChannel& channel);

// Adds or replaces a service row for each channel with both input addresses, in table order.
// A port that does not fit 16 bits ends the registering there (described in `problem`).
void RegisterChannelServices(int unit, const ChannelList& table, Services::ServiceTable& services,
                             QByteArray* problem = nullptr);

// The address of scheme://address:port; empty when no ":" follows "//".
QByteArray UriHost(QByteArrayView uri);
// The number after the first ":" from the 5th character on, so the colon of a scheme of up to
// three letters is passed over (and that of "http" is not); 0 without such a colon; nothing
// when the number does not fit 16 bits.
std::optional<int16_t> UriPort(QByteArrayView uri);

}  // namespace Conductor
