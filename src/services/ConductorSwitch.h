// Conductor switches: the timed request sequences that switch a Conductor channel to another
// source or back home.
#pragma once

#include <QByteArray>
#include <QString>

#include "conductor/ConductorInputs.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

namespace Services {

// The requests that carry out a switch whose destination is the Conductor row
// `destinationRow`, each with the unit whose queue it goes into, in the order they are to be
// queued. Home: activate the channel's own "Primary" input and read the input list three
// times (the last read also clears created inputs away). From an additional source: create its
// inputs from the templates, activate the primary one and read three times. From any other
// row: read that row's channel inputs on its own unit, which starts the answer chain. A source
// GUID in no in-use row gives nothing; `problem` describes a template that could not be used.
Conductor::RequestList DispatchConductorSwitch(const ServiceTable& services,
                                               const Settings::ServerSettings& settings,
                                               const QString& programDir, int destinationRow,
                                               const QByteArray& sourceGuid,
                                               const QByteArray& destinationGuid, bool home,
                                               QByteArray* problem = nullptr);

}  // namespace Services
