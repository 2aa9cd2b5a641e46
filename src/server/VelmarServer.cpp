// The server object's start-up order, status strip and shutdown questions.
#include "server/VelmarServer.h"

#include <QDir>

#include "conductor/AdditionalSources.h"
#include "conductor/ConductorInputs.h"
#include "convert/Convert.h"
#include "logs/DailyFile.h"
#include "services/ConductorSwitch.h"
#include "settings/SettingsFile.h"

namespace Server {

namespace {

// Timer intervals in milliseconds.
constexpr int kMainTickMs = 250;
constexpr int kErrorBoxMs = 1000;
constexpr int kConductorChannelsMs = 1000;
constexpr int kConductorTxMs = 500;
constexpr int kConductorPollMs = 30000;
constexpr int kSpliceTickMs = 1000;
constexpr int kSpliceHungMs = 10000;
constexpr int kNmxRefreshMs = 60000;

const QString kAlreadyRunningTitle = QStringLiteral("Program already running");
const QString kAlreadyRunningText =
    QStringLiteral("This program is already running.  Please check if it has been minimized.");
const QString kFirstCloseQuestion =
    QStringLiteral("Are you sure you want to close the server down?");
const QString kSecondCloseQuestion =
    QStringLiteral("Are you really sure you want to close the server down?");

QString DateText(const QDateTime& t) {
    return QString::fromLatin1(Logs::DateText(t));
}

}  // namespace

VelmarServer::VelmarServer(ServerOptions options, Base::Clock& clock, Base::Prompter& prompter,
                           QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(clock),
      prompter_(prompter),
      vault_(options_.PasswordKeyPath.isEmpty() ? Settings::PasswordVault::DefaultKeyPath()
                                                : options_.PasswordKeyPath),
      log_(options_.LogDir, clock),
      scte104Log_(options_.ProgramDir, clock),
      // Given-up splices reach the clients as notices (B1 09 ...).
      splices_(spliceQueue_, services_, scte104Log_,
               [this](const QByteArray& notice) { clients_.NotifyAllClients(notice); }),
      dispatcher_(services_, nmx_,
                  [this](const Scte104::SpliceRequest& job) { splices_.EnqueueSplice(job); }),
      conductor_(settings_, services_, clock, options_.ProgramDir),
      nmxImport_(settings_, nmx_, services_, prompter_, options_.ProgramDir,
                 [this](QByteArrayView line) { log_.WriteErrorLog(line); }),
      wsMS_(clients_, services_, settings_, clock, log_),
      activeConnections_(FormatActiveConnections(0, 0)) {
    timeMain.setInterval(kMainTickMs);
    timeERROR.setInterval(kErrorBoxMs);
    timeConductorChannels.setInterval(kConductorChannelsMs);
    timeConductorChannels.setSingleShot(true);
    timeConductorTX.setInterval(kConductorTxMs);
    timeCondutorReqest.setInterval(kConductorPollMs);
    timeSCTE104.setInterval(kSpliceTickMs);
    timeSCTE104Hung.setInterval(kSpliceHungMs);
    timeNMXRefresh.setInterval(kNmxRefreshMs);

    connect(&timeMain, &QTimer::timeout, this, &VelmarServer::MainTick);
    connect(&timeERROR, &QTimer::timeout, this, &VelmarServer::ShowPendingError);
    connect(&timeSCTE104, &QTimer::timeout, this, [this]() { splices_.SpliceTick(); });
    connect(&timeSCTE104Hung, &QTimer::timeout, this, [this]() { splices_.HungSocketCheck(); });
    connect(&timeConductorTX, &QTimer::timeout, this, [this]() { conductor_.SenderTick(); });
    connect(&timeCondutorReqest, &QTimer::timeout, this, [this]() { conductor_.PollTick(); });
    connect(&timeConductorChannels, &QTimer::timeout, this,
            [this]() { conductor_.DiscoveryTick(); });
    // Channel pages and input lists put the poll off by a full period.
    conductor_.RestartPollTimer = [this]() { timeCondutorReqest.start(); };
    conductor_.ErrorLog = [this](const QByteArray& line) { log_.WriteErrorLog(line); };
    // Input lists, clean-up and the chain of a switch between channels answer through these.
    Conductor::InstallInputHooks(conductor_, services_, settings_);
    dispatcher_.DispatchConductorSwitch = [this](int row, const QByteArray& source,
                                                 const QByteArray& destination, bool home) {
        QByteArray problem;
        const Conductor::RequestList requests = Services::DispatchConductorSwitch(
            services_, settings_, options_.ProgramDir, row, source, destination, home, &problem);
        Conductor::QueueRequests(conductor_, requests);
        if (!problem.isEmpty())
            log_.WriteErrorLog(problem);
    };
    connect(&timeNMXRefresh, &QTimer::timeout, this, [this]() { nmxImport_.NmxRefreshTick(); });
    wsMS_.SetDispatchSwitch([this](const QByteArray& source, const QByteArray& destination) {
        dispatcher_.DispatchSwitch(source, destination);
    });

    // The timers that run from creation. One without its work connected yet ticks harmlessly.
    for (QTimer* timer : {&timeMain, &timeConductorTX, &timeCondutorReqest, &timeSCTE104,
                          &timeSCTE104Hung, &timeNMXRefresh})
        timer->start();
}

VelmarServer::~VelmarServer() = default;

bool VelmarServer::StartServer() {
    // The window title is the desktop's to set (Server::WindowTitle()).
    if (!CheckSingleInstance())
        return false;
    SetSettingsFilePath();
    LoadSettingsStep();
    SetRefreshCaptions();
    StartRefreshCountdowns();
    ResetClientOutboxes();
    SizeTables();
    CreateEncoderSockets();
    LoadNmxDefaults();
    RefreshNmxUnits();
    ClearConductorChannelTables();
    LoadConductorAdditionalSources();
    EnableChannelDiscovery();
    ShowStartDate();
    LogServerStarted();
    TakeStartupFailure();
    // No client is served before this point.
    StartListeners();
    ReportPendingError();
    return true;
}

void VelmarServer::Step(const char* name) {
    if (startupObserver_)
        startupObserver_(name);
}

void VelmarServer::NoteStartupFailure(const QString& description) {
    lastStartupFailure_ = description.toLocal8Bit();
}

// One server per program folder: two would share the settings file and the NMX files. The
// lock is held until the server object goes; a lock left by a process that died is taken over.
bool VelmarServer::CheckSingleInstance() {
    Step("CheckSingleInstance");
    instanceLock_ = std::make_unique<QLockFile>(QDir(options_.ProgramDir).filePath(kLockFileName));
    // Never stale by age: a server that has run for days still holds its lock.
    instanceLock_->setStaleLockTime(0);
    if (instanceLock_->tryLock(0))
        return true;
    if (instanceLock_->error() == QLockFile::LockFailedError) {
        prompter_.Ask({kAlreadyRunningTitle, kAlreadyRunningText, Base::PromptIcon::None,
                       Base::PromptButtons::Ok, false});
        return false;
    }
    // A folder we cannot write to: the server still runs, and says why it is unguarded.
    NoteStartupFailure(QStringLiteral("The lock file in %1 cannot be created, so a second "
                                      "instance on this folder would not be noticed.")
                           .arg(options_.ProgramDir));
    instanceLock_.reset();
    return true;
}

void VelmarServer::SetSettingsFilePath() {
    Step("SetSettingsFilePath");
    settingsFilePath_ = QDir(options_.ProgramDir).filePath(Settings::kSettingsFileName);
}

void VelmarServer::LoadSettingsStep() {
    Step("LoadSettings");
    const QString problem = Settings::LoadSettings(settingsFilePath_, settings_, vault_);
    if (!problem.isEmpty())
        NoteStartupFailure(problem);
}

void VelmarServer::SetRefreshCaptions() {
    Step("SetRefreshCaptions");
    emit RefreshCaptionsChanged();
}

void VelmarServer::StartRefreshCountdowns() {
    Step("StartRefreshCountdowns");
    for (int n = 1; n <= Settings::kUnits; ++n)
        settings_.NmxRefreshCountdown[n] = settings_.NmxAutoRefreshMinutes[n];
}

void VelmarServer::ResetClientOutboxes() {
    Step("ResetClientOutboxes");
    for (int slot = 0; slot <= Clients::ClientTable::kSlots; ++slot)
        clients_.ResetOutbox(slot);
}

void VelmarServer::SizeTables() {
    Step("SizeTables");
    services_.EnsureRows(kServiceRows);
    spliceQueue_.Reset(Scte104::SpliceQueue::kInitialSlots);
}

void VelmarServer::CreateEncoderSockets() {
    Step("CreateEncoderSockets");
    splices_.CreateEncoderSockets();
}

void VelmarServer::LoadNmxDefaults() {
    Step("LoadNmxDefaults");
    nmxImport_.LoadNmxDefaults();
}

void VelmarServer::RefreshNmxUnits() {
    Step("RefreshNmxUnits");
    // Events are handled while each console program runs, but no listener is open yet.
    nmxImport_.RefreshNmxUnits();
}

void VelmarServer::ClearConductorChannelTables() {
    Step("ClearConductorChannelTables");
    conductor_.ClearChannelTables();
}

void VelmarServer::LoadConductorAdditionalSources() {
    Step("LoadConductorAdditionalSources");
    for (int unit = 1; unit <= Conductor::kUnits; ++unit) {
        QByteArray problem;
        Conductor::LoadAdditionalSources(options_.ProgramDir, unit, services_, &problem);
        if (!problem.isEmpty())
            NoteStartupFailure(QString::fromLocal8Bit(problem));
    }
}

void VelmarServer::EnableChannelDiscovery() {
    Step("EnableChannelDiscovery");
    timeConductorChannels.start();
}

void VelmarServer::ShowStartDate() {
    Step("ShowStartDate");
    SetStatus(startDate_, DateText(clock_.Now()));
}

void VelmarServer::LogServerStarted() {
    Step("LogServerStarted");
    log_.WriteErrorLog("Server Started");
}

void VelmarServer::TakeStartupFailure() {
    Step("TakeStartupFailure");
    if (!lastStartupFailure_.isEmpty())
        PendingStartupError = lastStartupFailure_;
}

void VelmarServer::StartListeners() {
    Step("StartListeners");
    // Every card is tried; the last failure is the one reported.
    for (int card = 1; card <= Settings::kCards; ++card) {
        if (!Convert::HasNonSpace(settings_.NicIpAddress[card]) || wsMS_.StartListening(card))
            continue;
        PendingStartupError = Clients::ClientService::BindFailureMessage(card);
        emit NetworkSettingsRequested();
    }
}

void VelmarServer::ReportPendingError() {
    Step("ReportPendingError");
    if (!Convert::HasNonSpace(PendingStartupError))
        return;
    timeERROR.start();
    log_.WriteErrorLog(PendingStartupError);
}

void VelmarServer::RefreshConductorUnit(int unit) {
    conductor_.RefreshUnit(unit, prompter_);
}

void VelmarServer::RefreshNmxUnit(int unit) {
    nmxImport_.AskRefreshNmxUnit(unit);
}

void VelmarServer::StoreNmxDefault(int unit) {
    nmxImport_.StoreNmxDefault(unit);
}

QString VelmarServer::SaveSettings() {
    return Settings::SaveSettings(settingsFilePath_, settings_, vault_);
}

void VelmarServer::SetStatus(QString& field, const QString& value) {
    if (field == value)
        return;
    field = value;
    emit StatusTextsChanged();
}

QString VelmarServer::FormatActiveConnections(int activeClients, int acceptedSockets) {
    return QStringLiteral(" %1 / %2").arg(activeClients).arg(acceptedSockets);
}

void VelmarServer::MainTick() {
    const QDateTime now = clock_.Now();
    SetStatus(currentDate_, DateText(now));
    SetStatus(currentTime_, QString::fromLatin1(Logs::TimeText(now)));
    clients_.ExpireIdleSlots(Base::SecondsSinceMidnight(now));
    SetStatus(activeConnections_,
              FormatActiveConnections(clients_.CountActiveClients(), wsMS_.AcceptedSocketCount()));
}

void VelmarServer::ShowPendingError() {
    // Stopped before the box opens: the box runs its own event loop, in which a running timer
    // would open a second box every second.
    timeERROR.stop();
    prompter_.Ask({QStringLiteral("Error"), QString::fromLocal8Bit(PendingStartupError),
                   Base::PromptIcon::Exclamation, Base::PromptButtons::Ok, false});
}

bool VelmarServer::ConfirmShutdown() {
    if (closed_)
        return true;
    // A second close request while a question is open (the close box pressed again, a signal)
    // is not stacked on top of it.
    if (asking_)
        return false;
    asking_ = true;
    const auto ask = [this](const QString& text) {
        return prompter_.Ask({QStringLiteral("Warning"), text, Base::PromptIcon::Exclamation,
                              Base::PromptButtons::YesNo, true}) == Base::PromptAnswer::Yes;
    };
    const bool close = ask(kFirstCloseQuestion) && ask(kSecondCloseQuestion);
    asking_ = false;
    if (close)
        CloseDown();
    return close;
}

void VelmarServer::CloseDown() {
    if (closed_)
        return;
    closed_ = true;
    log_.WriteErrorLog("Server Closed Down");
}

}  // namespace Server
