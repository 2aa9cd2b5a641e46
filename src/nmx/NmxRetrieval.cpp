// NMX retrieval. The console program takes the unit's password as its fourth argument: that is
// its interface and cannot change here. Command lines are readable by other local users (for
// example through /proc), so the password is exposed to them while the program runs; the
// server itself never logs, shows or stores it, and the program runs without a shell.
#include "nmx/NmxRetrieval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "convert/Convert.h"
#include "nmx/AdditionalServices.h"
#include "nmx/NmxDeviceReader.h"
#include "nmx/NmxExport.h"
#include "nmx/NmxServiceRows.h"
#include "nmx/ShellWait.h"

namespace Nmx {

namespace {

// A unit set to this address counts as not configured, so neither a refresh nor a default fetch
// starts the console program for it.
constexpr QByteArrayView kLoopback = "127.0.0.1";
constexpr int kDefaultFetchFactor = 1000;  // argument 2 of a default fetch: N x 1000

// Latin-1 gives one character per byte, so no byte sequence can fail to convert. Used for the unit
// name shown in a prompt.
QString Text(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

}  // namespace

QString NmxCurrentFileName(int unit) {
    return QStringLiteral("NMX_%1.xml").arg(unit);
}

QString NmxDefaultFileName(int unit) {
    return QStringLiteral("NMX_Default_%1.xml").arg(unit);
}

QString NmxAdditionalFileName(int unit) {
    return QStringLiteral("NMX_Additional_Services_%1.csv").arg(unit);
}

NmxRetrieval::NmxRetrieval(Settings::ServerSettings& settings, NmxConfigTable& nmx,
                           Services::ServiceTable& services, Base::Prompter& prompter,
                           QString programDir, ErrorLog errorLog)
    : settings_(settings),
      nmx_(nmx),
      services_(services),
      prompter_(prompter),
      programDir_(std::move(programDir)),
      errorLog_(std::move(errorLog)) {}

// The range test comes first because the settings arrays are indexed by unit. Refreshes and
// default fetches both stop here, without a message, when one of the three settings is missing.
bool NmxRetrieval::IsFullyConfigured(int unit) const {
    if (!ValidUnit(unit))
        return false;
    const QByteArray& address = settings_.NmxIpAddress[unit];
    return !address.isEmpty() && address != kLoopback && !settings_.NmxUserName[unit].isEmpty() &&
           !settings_.NmxPassword[unit].isEmpty();
}

// The second and fifth arguments change together. For unit 3 a default fetch passes "3000" and
// NMX_Default_3.xml, a refresh passes "0" and NMX_3.xml. The callers look for the same file name
// in the program directory afterwards, so the names here and there must stay equal. An invalid
// unit gives an empty list.
QStringList NmxRetrieval::ConsoleArguments(int unit, bool defaultFetch) const {
    if (!ValidUnit(unit))
        return {};
    // Local 8-bit on both sides: the bytes of the settings reach the program unchanged.
    return {QString::fromLocal8Bit(settings_.NmxIpAddress[unit]),
            defaultFetch ? QString::number(unit * kDefaultFetchFactor) : QStringLiteral("0"),
            QString::fromLocal8Bit(settings_.NmxUserName[unit]),
            QString::fromLocal8Bit(settings_.NmxPassword[unit]),
            defaultFetch ? NmxDefaultFileName(unit) : NmxCurrentFileName(unit)};
}

QString NmxRetrieval::ProgramFile(const QString& name) const {
    return QDir(programDir_).filePath(name);
}

void NmxRetrieval::Log(const QByteArray& text) const {
    if (errorLog_)
        errorLog_(text);
}

// The result tells the caller whether to go on and build rows, not whether the list was complete.
// Only a file that is too large gives false; a truncated list counts as read, and its services
// become rows. A missing file also gives true, which is why callers test for the file first.
bool NmxRetrieval::ReadDeviceList(int slot, const QString& path) {
    switch (ReadNmxDeviceFile(nmx_, slot, path)) {
        case DeviceFileStatus::TooLarge:
            Log("NMX device list " + path.toLocal8Bit() + " is larger than " +
                Convert::Decimal(kMaxDeviceListBytes / (1024 * 1024)) +
                " MB and was not read; the configuration in memory is kept.");
            return false;
        case DeviceFileStatus::Truncated:
            Log("NMX device list " + path.toLocal8Bit() + " holds more than " +
                Convert::Decimal(kMaxEncoders) +
                " encoders, services or streams in one list; the rest was not read.");
            return true;
        case DeviceFileStatus::Read:
        case DeviceFileStatus::Missing:
            return true;
    }
    return true;
}

// True means that the file is there, even when it was too large or cut short: those cases are
// logged, and the caller still builds the rows from what the slot holds. False means only that
// there is no file, which is normal and not logged.
bool NmxRetrieval::ReadAdditional(int unit) {
    const QString path = ProgramFile(NmxAdditionalFileName(unit));
    if (!QFileInfo::exists(path))
        return false;
    switch (ReadAdditionalServices(nmx_, unit, path)) {
        case AdditionalServicesStatus::TooLarge:
            Log("NMX additional services file " + path.toLocal8Bit() + " is larger than " +
                Convert::Decimal(kMaxAdditionalServicesBytes / (1024 * 1024)) +
                " MB and was not read.");
            break;
        case AdditionalServicesStatus::Truncated:
            Log("NMX additional services file " + path.toLocal8Bit() +
                " lists more services than a unit can hold; the rest was not read.");
            break;
        case AdditionalServicesStatus::Read:
        case AdditionalServicesStatus::Missing:
            break;
    }
    return true;
}

void NmxRetrieval::LoadNmxDefault(int unit) {
    if (!ValidUnit(unit))
        return;
    // For unit 3 this empties slots 3 and 19, so neither a default nor current data from before
    // survives when the files are absent.
    nmx_.ClearSlot(unit);
    nmx_.ClearSlot(NmxConfigTable::CurrentSlot(unit));
    bool read = false;
    const QString defaultPath = ProgramFile(NmxDefaultFileName(unit));
    if (QFileInfo::exists(defaultPath))
        read = ReadDeviceList(unit, defaultPath) || read;
    // The call stands to the left of || on purpose: with read first, a device list that was read
    // would short-circuit the expression and the additional services would be skipped.
    read = ReadAdditional(unit) || read;
    // The final 0 selects storing: the services of slot N become the home rows that later
    // refreshes are compared with.
    if (read)
        BuildNmxServiceTable(nmx_, services_, unit, 0);
}

void NmxRetrieval::LoadNmxDefaults() {
    for (int unit = 1; unit <= NmxConfigTable::kUnits; ++unit)
        LoadNmxDefault(unit);
}

bool NmxRetrieval::RunConsole(int unit, bool defaultFetch) {
    // The console program's working file from an earlier run must not be taken for this one.
    QFile::remove(ProgramFile(kConsoleWorkingFile));
    // Taken before the wait, as a local copy. The object holds the only lasting owner of alive_,
    // so the weak pointer expires when the object is destroyed, and it can be tested without
    // touching a member.
    const std::weak_ptr<int> alive = alive_;
    const RunResult result =
        RunAndWait(ProgramFile(kConsoleProgram), ConsoleArguments(unit, defaultFetch), programDir_);
    // While it waited, any handler may have run, including the one that ends the server.
    if (alive.expired())
        return false;
    // False only for a program that started but was stopped before it ended. A program that could
    // not be started gives true, so the caller goes on to the file that is on disk, if there is
    // one.
    return !result.Started || result.Ended;
}

// Uses slot N + 16, so the default in slot N stays untouched. Each early return leaves the rows
// and their on-air state as they were. RunConsole must be tested before anything else is used,
// since false can mean that this object no longer exists.
void NmxRetrieval::RefreshNmxUnit(int unit) {
    if (!IsFullyConfigured(unit))
        return;
    if (!RunConsole(unit, false))
        return;
    const QString path = ProgramFile(NmxCurrentFileName(unit));
    if (!QFileInfo::exists(path))
        return;
    if (!ReadDeviceList(NmxConfigTable::CurrentSlot(unit), path))
        return;
    BuildNmxServiceTable(nmx_, services_, NmxConfigTable::CurrentSlot(unit), unit);
}

void NmxRetrieval::RefreshNmxUnits() {
    for (int unit = 1; unit <= NmxConfigTable::kUnits; ++unit)
        RefreshNmxUnit(unit);
}

// Unlike the start-up load, this does not clear the slots first, so a run that is given up leaves
// the default in memory as it was.
void NmxRetrieval::FetchNmxDefault(int unit) {
    if (!IsFullyConfigured(unit))
        return;
    if (!RunConsole(unit, true))
        return;
    bool read = false;
    const QString path = ProgramFile(NmxDefaultFileName(unit));
    if (QFileInfo::exists(path))
        read = ReadDeviceList(unit, path);
    read = ReadAdditional(unit) || read;
    if (read)
        BuildNmxServiceTable(nmx_, services_, unit, 0);
}

// A countdown of 0 or less is idle and is never started here. With a countdown of 2 and an
// interval of 30, the first call leaves 1, the second reaches 0, sets 30 and refreshes. An
// interval of 0 therefore gives one last refresh and then stops.
void NmxRetrieval::NmxRefreshTick() {
    for (int unit = 1; unit <= NmxConfigTable::kUnits; ++unit) {
        int16_t& countdown = settings_.NmxRefreshCountdown[unit];
        if (countdown < 1)
            continue;
        --countdown;
        if (countdown == 0) {
            // Reloaded before the refresh, because the refresh waits in a nested event loop where
            // another tick may run: that tick then finds the new interval, not 0.
            countdown = settings_.NmxAutoRefreshMinutes[unit];
            RefreshNmxUnit(unit);
        }
    }
}

void NmxRetrieval::AskRefreshNmxUnit(int unit) {
    if (!ValidUnit(unit))
        return;
    const Base::PromptAnswer answer =
        prompter_.Ask({QStringLiteral("Refresh"),
                       QStringLiteral("Are you sure you would like to download a refresh from ") +
                           Text(settings_.NmxName[unit]) + QLatin1Char('?'),
                       Base::PromptIcon::Question, Base::PromptButtons::YesNo, false});
    if (answer == Base::PromptAnswer::Yes)
        RefreshNmxUnit(unit);
}

void NmxRetrieval::StoreNmxDefault(int unit) {
    if (!ValidUnit(unit))
        return;
    const QString n = QString::number(unit);
    const Base::PromptAnswer answer = prompter_.Ask(
        {QStringLiteral("Store as Default?"),
         QStringLiteral("Would you like to store the current NMX settings for NMX # ") + n +
             QStringLiteral(" as the default?  Press Yes if you are sure all services are in "
                            "the default / home position.  Press No to cancel."),
         Base::PromptIcon::Question, Base::PromptButtons::YesNo, false});
    if (answer != Base::PromptAnswer::Yes)
        return;
    // RunConsole makes the same test, but FetchNmxDefault returns nothing, so its caller cannot
    // learn from it that the object is gone and has to look for itself.
    const std::weak_ptr<int> alive = alive_;
    FetchNmxDefault(unit);
    if (alive.expired())
        return;

    // The files are written before the completion box, so that the box does not announce files
    // that could not be written.
    const QString unitFile = ProgramFile(NmxDefaultCsvName(unit));
    QStringList failed;
    if (!WriteNmxDefaultCsv(nmx_, unit, unitFile))
        failed << NmxDefaultCsvName(unit);
    // Must follow the unit file, because the master is merged from the unit files on disk,
    // including the one just written. It is also tried when that write failed; the merge then
    // takes the unit's earlier file, if there is one.
    const MasterWrite master = WriteMasterLiveToLive(programDir_);
    // Skipped unit files are only logged. They do not count as a failure, so the completion box
    // can still appear.
    for (const QString& skipped : master.Skipped)
        Log("Live-to-live file " + skipped.toLocal8Bit() +
            " could not be read and was left out of " + kMasterLiveToLiveName + ".");
    if (!master.Written)
        failed << QString::fromLatin1(kMasterLiveToLiveName);

    // Holds one or both names, for example "NMX_Default_3.csv and MasterLiveToLive.csv", so a
    // single box and a single log line cover both writes.
    if (!failed.isEmpty()) {
        const QString files = failed.join(QStringLiteral(" and "));
        Log("Store as default of NMX # " + n.toLatin1() + ": " + files.toLocal8Bit() +
            " could not be written in " + programDir_.toLocal8Bit() + ".");
        prompter_.Ask({QStringLiteral("Error"),
                       QStringLiteral("NMX # ") + n + QStringLiteral(" settings: ") + files +
                           QStringLiteral(" could not be written in the server application "
                                          "folder."),
                       Base::PromptIcon::Exclamation, Base::PromptButtons::Ok, false});
        return;
    }
    prompter_.Ask(
        {QStringLiteral("Store Complete."),
         QStringLiteral("NMX # ") + n +
             QStringLiteral(" settings stored as default.  Also, new CSV file created "
                            "(NMX_Default_") +
             n +
             QStringLiteral(".csv) as well as a (MasterLiveToLive.csv) file ready to import "
                            "into all NMX units.  These files are located in the server "
                            "application folder."),
         Base::PromptIcon::Information, Base::PromptButtons::Ok, false});
}

}  // namespace Nmx
