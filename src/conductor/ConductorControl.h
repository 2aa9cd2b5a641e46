// Conductor control: the per-unit queues and their sender, the direct requests of channel
// discovery, the completion handler that reads every answer, the state poll and the log.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "base/Prompter.h"
#include "conductor/ConductorHttpClient.h"
#include "conductor/ConductorLog.h"
#include "conductor/ConductorQueue.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

namespace Conductor {

// What the completion handler does with the input answers. The input readers fill these; an
// empty hook is skipped.
struct AnswerHooks {
    // Every input list (the text whole), and "" for the "Unable to get the 'inputs'" answer.
    std::function<void(int unit, const QByteArray& text)> ApplyInputList;
    // An input list answering a request of purpose CleanUpInputs.
    std::function<void(int unit, const QByteArray& text)> DeleteCreatedInputs;
    // An input list answering a request of purpose ReadSourceInputs: queue the reads of the
    // source channel's first and second input.
    std::function<void(int unit, const QByteArray& text)> ReadSourceInputs;
    // A single <input> answering a request of purpose ReadPrimaryInput or ReadSecondaryInput:
    // queue the creation of its copy in the destination channel.
    std::function<void(int unit, const QByteArray& text)> CloneSingleInput;
};

class ConductorControl {
  public:
    // The settings are read as they are at each call, so the unit addresses saved in the
    // Conductor settings dialog are used from the next request on.
    ConductorControl(const Settings::ServerSettings& settings, Services::ServiceTable& services,
                     const Base::Clock& clock, QString programDir);
    ~ConductorControl();
    ConductorControl(const ConductorControl&) = delete;
    ConductorControl& operator=(const ConductorControl&) = delete;

    AnswerHooks Hooks;
    // Stops and starts timeCondutorReqest, so that the next poll comes a full period later.
    std::function<void()> RestartPollTimer;
    // One line into the error log for what the Conductor did wrong beyond a lost answer.
    std::function<void(const QByteArray& line)> ErrorLog;

    ConductorUnitState& Unit(int unit) { return units_[unit]; }
    const ConductorUnitState& Unit(int unit) const { return units_[unit]; }
    ConductorHttpClient& Client(int unit) { return *clients_[unit]; }
    bool IsBusy(int unit) const { return clients_[unit]->IsBusy(); }
    // The unit's address as configured, and with its surrounding blanks removed for URLs.
    QByteArray IpAddress(int unit) const;
    QByteArray Host(int unit) const;

    // Queues into the unit's lowest free slot; a full queue drops the request silently.
    void QueueConductorRequest(int unit, const ConductorRequest& request);
    // A GET outside the queue, made only when the unit has an address and an idle client.
    void SendDirectGet(int unit, const QByteArray& url);

    // timeConductorTX: at most one due request per idle unit.
    void SenderTick();
    // timeCondutorReqest: PollSwitchedChannels of every unit.
    void PollTick();
    void PollSwitchedChannels(int unit);

    // The completion handler, called when the unit's answer is complete.
    void HandleCompletion(int unit);

    // Channel discovery.
    void ClearChannelTables();  // start-up: one free entry per unit
    void DiscoveryTick();       // timeConductorChannels: page 1 of every unit
    void RequestChannelPage(int unit, int16_t page);
    void RegisterChannelServices(int unit);
    void FetchUnknownChannelInputs(int unit);
    // Refresh > Conductor > N: asks, and on Yes reads the unit's channel list again.
    void RefreshUnit(int unit, Base::Prompter& prompter);

    void WriteConductorLog(int unit, const QByteArray& text, LogDirection direction);

  private:
    void StartQueued(int unit, ConductorRequest& slot);
    void HandleChannelPage(int unit, const QByteArray& text);
    void Report(int unit, const QByteArray& what);

    const Settings::ServerSettings& settings_;
    Services::ServiceTable& services_;
    const Base::Clock& clock_;
    const QString programDir_;
    std::array<ConductorUnitState, kUnits + 1> units_;
    std::array<std::unique_ptr<ConductorHttpClient>, kUnits + 1> clients_;
};

}  // namespace Conductor
