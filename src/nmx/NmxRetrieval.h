// Retrieval of NMX configurations through the NMX console program: refreshes compared with the
// home rows, default fetches, the refresh countdown, the refresh question and store-as-default.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "base/Prompter.h"
#include "nmx/NmxConfig.h"
#include "services/ServiceTable.h"
#include "settings/ServerSettings.h"

namespace Nmx {

constexpr char kConsoleProgram[] = "Form_NMX_Console.exe";
constexpr char kConsoleWorkingFile[] = "getAllDevices.xml";

QString NmxCurrentFileName(int unit);     // "NMX_N.xml"
QString NmxDefaultFileName(int unit);     // "NMX_Default_N.xml"
QString NmxAdditionalFileName(int unit);  // "NMX_Additional_Services_N.csv"

class NmxRetrieval {
  public:
    // Where problems that the files alone cannot show are told (the error log).
    using ErrorLog = std::function<void(QByteArrayView)>;

    NmxRetrieval(Settings::ServerSettings& settings, NmxConfigTable& nmx,
                 Services::ServiceTable& services, Base::Prompter& prompter, QString programDir,
                 ErrorLog errorLog = {});

    // An address that is not empty and not 127.0.0.1, a user name and a password.
    bool IsFullyConfigured(int unit) const;

    // The five arguments of the console program, in order. The password is the fourth, in
    // clear, because that is what the program reads.
    QStringList ConsoleArguments(int unit, bool defaultFetch) const;

    // Start-up: slots N and N + 16 cleared, the stored default and the additional services read
    // and, when either file was there, the unit's rows built.
    void LoadNmxDefault(int unit);
    void LoadNmxDefaults();  // units 1..16

    // Runs the console program for the unit's current configuration, reads NMX_N.xml into slot
    // N + 16 and compares it with the rows. Nothing for a unit not fully configured.
    void RefreshNmxUnit(int unit);
    void RefreshNmxUnits();  // start-up, units 1..16 in order

    // Runs the console program for the unit's new default, re-reads it and the additional
    // services into slot N and rebuilds the unit's rows.
    void FetchNmxDefault(int unit);

    // timeNMXRefresh: counts each unit's countdown down and refreshes the units that reach 0.
    void NmxRefreshTick();

    // Refresh > NMX > N: asks, and refreshes on Yes.
    void AskRefreshNmxUnit(int unit);

    // The Store As Default button of unit N: asks, fetches the default, writes the unit's and
    // the master live-to-live files, and says so.
    void StoreNmxDefault(int unit);

  private:
    static bool ValidUnit(int unit) { return unit >= 1 && unit <= NmxConfigTable::kUnits; }
    QString ProgramFile(const QString& name) const;
    // Runs the console program and waits; false when the wait was given up (shutdown) or this
    // object went away while it waited, and nothing more may be done.
    bool RunConsole(int unit, bool defaultFetch);
    // Reads a device list into a slot, telling the error log what the reader left out.
    bool ReadDeviceList(int slot, const QString& path);
    bool ReadAdditional(int unit);
    void Log(const QByteArray& text) const;

    Settings::ServerSettings& settings_;
    NmxConfigTable& nmx_;
    Services::ServiceTable& services_;
    Base::Prompter& prompter_;
    QString programDir_;
    ErrorLog errorLog_;
    // Lets a retrieval that waited see whether the object was destroyed meanwhile.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Nmx
