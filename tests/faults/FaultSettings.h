// The two settings sets the kill-during-save test alternates between, shared by the test and the
// saving child so that both know the only two files a save may leave.
#pragma once

#include "settings/ServerSettings.h"

namespace FaultSettings {

// Every text long (so a save takes long enough to be cut in the middle) and different between
// the sets, no password (sealing would make the file differ from save to save).
Settings::ServerSettings Set(int which);

}  // namespace FaultSettings
