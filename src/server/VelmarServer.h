// The server object: owns the settings, the tables and the timers, runs start-up and shutdown.
#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "base/Prompter.h"
#include "clients/ClientService.h"
#include "clients/ClientTable.h"
#include "conductor/ConductorControl.h"
#include "logs/ServerLog.h"
#include "nmx/NmxConfig.h"
#include "nmx/NmxRetrieval.h"
#include "scte104/Scte104Log.h"
#include "scte104/SpliceInjector.h"
#include "scte104/SpliceQueue.h"
#include "services/ServiceTable.h"
#include "services/SwitchDispatcher.h"
#include "settings/PasswordVault.h"
#include "settings/ServerSettings.h"

namespace Server {

struct ServerOptions {
    QString ProgramDir;
    QString LogDir;
    bool Headless = false;
    // The key file of the protected NMX passwords; empty: the user's configuration folder.
    QString PasswordKeyPath;
};

// Every table and timer of the server lives here, created once and kept until the program
// ends; each test builds a fresh one. Everything runs on the thread that created it.
class VelmarServer : public QObject {
    Q_OBJECT

  public:
    static constexpr char kLockFileName[] = "Velmar_Server.lock";
    static constexpr int kServiceRows = 101;  // rows 0..100 at start-up

    VelmarServer(ServerOptions options, Base::Clock& clock, Base::Prompter& prompter,
                 QObject* parent = nullptr);
    ~VelmarServer() override;

    // Runs the start-up steps in their order. Returns false when another instance already runs
    // on this program folder: the operator has been told and the program should end at once.
    bool StartServer();

    // Handler of timeMain: refreshes the status texts.
    void MainTick();
    // Handler of timeERROR: shows the start-up problem once.
    void ShowPendingError();
    // Asks twice whether to close; true (after "Server Closed Down" is logged) lets the close
    // go ahead. Used for every kind of close request.
    bool ConfirmShutdown();
    // The close after the second Yes, without asking: logs "Server Closed Down" once.
    void CloseDown();
    bool IsClosed() const { return closed_; }

    Settings::ServerSettings& Settings() { return settings_; }
    Services::ServiceTable& Services() { return services_; }
    Nmx::NmxConfigTable& Nmx() { return nmx_; }
    Logs::ServerLog& Log() { return log_; }
    Clients::ClientTable& Clients() { return clients_; }
    Clients::ClientService& wsMS() { return wsMS_; }
    Scte104::SpliceQueue& SpliceQueue() { return spliceQueue_; }
    Scte104::SpliceInjector& Splices() { return splices_; }
    const Scte104::Scte104Log& SpliceLog() const { return scte104Log_; }
    Services::SwitchDispatcher& Dispatcher() { return dispatcher_; }
    Conductor::ConductorControl& Conductor() { return conductor_; }
    Nmx::NmxRetrieval& NmxImport() { return nmxImport_; }
    Settings::PasswordVault& Vault() { return vault_; }
    Base::Clock& Clock() { return clock_; }
    Base::Prompter& Prompter() { return prompter_; }
    const QString& ProgramDir() const { return options_.ProgramDir; }
    const QString& SettingsFilePath() const { return settingsFilePath_; }
    bool Headless() const { return options_.Headless; }

    // Writes the settings in memory to the settings file (the dialogs' Save). Returns the
    // description of a problem, empty when there was none; memory keeps its values either way.
    QString SaveSettings();

    // Refresh > Conductor > N: asks whether to read the unit's channel list again, and does.
    void RefreshConductorUnit(int unit);
    // Refresh > NMX > N: asks whether to download a refresh of the unit, and does.
    void RefreshNmxUnit(int unit);
    // Store As Default of the NMX settings' tab N: asks, stores the unit's home configuration
    // and writes the live-to-live files.
    void StoreNmxDefault(int unit);

    // The text of the last start-up problem; blank when start-up went well.
    QByteArray PendingStartupError;

    // The status strip.
    const QString& CurrentDateText() const { return currentDate_; }
    const QString& CurrentTimeText() const { return currentTime_; }
    const QString& StartDateText() const { return startDate_; }
    const QString& ActiveConnectionsText() const { return activeConnections_; }
    // " 3 / 5": a blank, the active clients, " / ", the accepted-connection sockets.
    static QString FormatActiveConnections(int activeClients, int acceptedSockets);

    // Told the name of each start-up step as it begins (tests and diagnostics).
    void SetStartupObserver(std::function<void(const char* step)> observer) {
        startupObserver_ = std::move(observer);
    }

    // The timers of the server, created with their intervals. Each subsystem connects its
    // work to its timer; those enabled from creation run from the constructor on.
    QTimer timeMain;
    QTimer timeERROR;
    QTimer timeConductorChannels;
    QTimer timeConductorTX;
    QTimer timeCondutorReqest;
    QTimer timeSCTE104;
    QTimer timeSCTE104Hung;
    QTimer timeNMXRefresh;

  signals:
    // A network card could not be bound: the desktop opens the Network Settings window.
    void NetworkSettingsRequested();
    // Any of the status texts changed.
    void StatusTextsChanged();
    // The unit names of the Refresh menus are to be shown again (after the settings load).
    void RefreshCaptionsChanged();

  private:
    // Start-up steps, in their order.
    bool CheckSingleInstance();
    void SetSettingsFilePath();
    void LoadSettingsStep();
    void SetRefreshCaptions();
    void StartRefreshCountdowns();
    void ResetClientOutboxes();
    void SizeTables();
    void CreateEncoderSockets();
    void LoadNmxDefaults();
    void RefreshNmxUnits();
    void ClearConductorChannelTables();
    void LoadConductorAdditionalSources();
    void EnableChannelDiscovery();
    void ShowStartDate();
    void LogServerStarted();
    void TakeStartupFailure();
    void StartListeners();
    void ReportPendingError();

    void Step(const char* name);
    // A start-up step failed; the most recent description becomes the pending error.
    void NoteStartupFailure(const QString& description);
    void SetStatus(QString& field, const QString& value);

    ServerOptions options_;
    Base::Clock& clock_;
    Base::Prompter& prompter_;
    Settings::ServerSettings settings_;
    Settings::PasswordVault vault_;
    Services::ServiceTable services_;
    Nmx::NmxConfigTable nmx_;
    Logs::ServerLog log_;
    Clients::ClientTable clients_;
    Scte104::SpliceQueue spliceQueue_;
    Scte104::Scte104Log scte104Log_;
    Scte104::SpliceInjector splices_;
    Services::SwitchDispatcher dispatcher_;
    Conductor::ConductorControl conductor_;
    Nmx::NmxRetrieval nmxImport_;
    Clients::ClientService wsMS_;
    QString settingsFilePath_;
    std::unique_ptr<QLockFile> instanceLock_;
    QByteArray lastStartupFailure_;

    QString currentDate_;
    QString currentTime_;
    QString startDate_;
    QString activeConnections_;

    bool asking_ = false;  // a close question is on screen
    bool closed_ = false;
    std::function<void(const char*)> startupObserver_;
};

}  // namespace Server
