// NMX services as rows of the service table, and the comparison of a refreshed configuration
// with the stored home rows.
#pragma once

#include <QByteArray>
#include <QHash>

#include "nmx/NmxConfig.h"
#include "services/ServiceEntry.h"
#include "services/ServiceTable.h"

namespace Nmx {

// Listed streams of a row: properties 2..26 hold five values for each of the first five.
constexpr int kListedStreams = 5;
// The summary and the DPI test look at value indices 0..27.
constexpr int kLastExaminedProperty = 27;

// The row a service of `encoder` makes for `unit` (properties, stream summary), before the
// tests of BuildNmxServiceTable.
Services::ServiceEntry BuildNmxServiceEntry(const NmxEncoder& encoder, const NmxService& service,
                                            int unit);

// "V" + PID text for every Video value, "-A" + PID text for every Audio value.
QByteArray BuildStreamSummary(const Services::ServiceEntry& entry);
// A DPI value followed by three non-empty values.
bool HasDpiStream(const Services::ServiceEntry& entry);

// The first in-use row, in index order, for each (kind, unit, input, number, stream summary): a
// refreshed service that carries another service's home content finds that row in one lookup
// instead of a scan of the table. Valid while those fields of the rows stay as they are, which
// holds during a comparison (it changes only the on-air fields).
class HomeRowIndex {
  public:
    explicit HomeRowIndex(const Services::ServiceTable& table);
    // The row whose home content `entry` shows, or -1.
    int Find(const Services::ServiceEntry& entry) const;

  private:
    static QByteArray Key(const Services::ServiceEntry& entry);
    QHash<QByteArray, int> rows_;
};

// Compares `entry`, built from current data, with the stored row of its GUID and sets that row's
// SwitchState and OnAirLabel: home, another known service of the unit, or "Unknown". The row is
// marked pending for every client only when something changed. `entry` is never stored.
void ApplyCurrentService(Services::ServiceTable& table, const Services::ServiceEntry& entry,
                         const HomeRowIndex& homes);

// The rows of every usable service of `slot`. A default slot (currentUnit 0) stores them, each
// service without a usable DPI stream as a switch source only; a current slot (currentUnit = the
// unit, slot = unit + 16) compares them with the stored rows.
void BuildNmxServiceTable(const NmxConfigTable& nmx, Services::ServiceTable& table, int slot,
                          int currentUnit);

}  // namespace Nmx
