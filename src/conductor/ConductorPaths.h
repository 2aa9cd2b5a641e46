// The Conductor's URL paths, input label suffixes and switch step delays, shared by every
// request builder.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

#include "convert/Convert.h"

namespace Conductor {

// Paths below http://<host>/channels/<channel>.
inline constexpr QByteArrayView kInputsPath = "/live_events/inputs";
inline constexpr QByteArrayView kActivatePath = "/live_events/activate_input";
inline constexpr QByteArrayView kByLabelPath = "/live_events/inputs/by_label/";

// The labels a switch gives the inputs it creates: the source's label and one of these.
inline constexpr QByteArrayView kPrimarySuffix = "_Primary";
inline constexpr QByteArrayView kSecondarySuffix = "_Secondary";

// The start of the GUID of every additional source row.
inline constexpr QByteArrayView kAdditionalSourcePrefix = "CAS";

// Delays of the steps of a switch in sender ticks: creation first, activation once the inputs
// exist, then three reads of the input list spread over a minute while the channel settles.
inline constexpr int16_t kCreatePrimaryDelay = 1;
inline constexpr int16_t kCreateSecondaryDelay = 10;
inline constexpr int16_t kActivateDelay = 20;
inline constexpr int16_t kRereadDelays[] = {40, 60, 120};

// "http://" + host + "/channels/" + channel + path.
inline QByteArray ChannelUrl(const QByteArray& host, int16_t channel, QByteArrayView path) {
    return "http://" + host + "/channels/" + Convert::Decimal(channel) + path.toByteArray();
}

}  // namespace Conductor
