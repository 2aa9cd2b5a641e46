// The two settings sets of the kill-during-save test.
#include "FaultSettings.h"

namespace FaultSettings {

Settings::ServerSettings Set(int which) {
    const char mark = which == 0 ? 'a' : 'b';
    // The number after the 200 letters tells fields apart as well as units: in set 0, unit 1 has a
    // name ending in 1 and an address ending in 101.
    const auto text = [mark](int unit) { return QByteArray(200, mark) + QByteArray::number(unit); };
    Settings::ServerSettings s;
    for (int n = 1; n <= Settings::kCards; ++n) {
        s.NicIpAddress[n] = "127.0.0." + QByteArray::number(which * 10 + n);
        s.NicPort[n] = QByteArray::number(900 + which);
    }
    for (int n = 1; n <= Settings::kUnits; ++n) {
        s.NmxName[n] = text(n);
        s.NmxIpAddress[n] = text(n + 100);
        s.NmxUserName[n] = text(n + 200);
        s.NmxAutoRefreshMinutes[n] = static_cast<int16_t>(which * 100 + n);
        s.ConductorName[n] = text(n + 300);
        s.ConductorIpAddress[n] = text(n + 400);
        // Negative values, which differ between the sets too: unit 1 gets -1 in set 0 and -2 in
        // set 1.
        s.ConductorAutoRefreshMinutes[n] = static_cast<int16_t>(-n - which);
    }
    return s;
}

}  // namespace FaultSettings
