// A VelmarServer on a temporary program folder, with a manual clock and a scripted prompter, for
// the tests that drive the whole server object.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "TestSupport.h"
#include "base/Clock.h"
#include "server/VelmarServer.h"

namespace TestSupport {

// The program folder is "program" and the logs "logs" in one temporary folder; the server is
// made only when the test asks, so files can be put into the folder first. The server goes
// before the folder, clock and prompter it uses.
class ServerFolder {
  public:
    ServerFolder() : ProgramDir(Dir.filePath("program")), LogDir(Dir.filePath("logs")) {
        QDir().mkpath(ProgramDir);
    }

    // The temporary folder and the program folder in it exist.
    bool Made() const { return Dir.isValid() && QFileInfo(ProgramDir).isDir(); }

    QString ProgramFile(const QString& name) const { return QDir(ProgramDir).filePath(name); }

    // The settings file of the program folder; by default one that opens no client listener.
    bool WriteSettings(const QByteArray& ini = kNoListenerSettings) const {
        return WriteFile(ProgramFile(QStringLiteral("Velmar_Server.INI")), ini);
    }

    // A server on the folder, made now and not started; it lives as long as the folder.
    Server::VelmarServer& MakeServer() {
        server_ = std::make_unique<Server::VelmarServer>(
            Server::ServerOptions{ProgramDir, LogDir, true, Dir.filePath("key")}, Clock, Prompter);
        return *server_;
    }

    QTemporaryDir Dir;
    const QString ProgramDir;
    const QString LogDir;
    Base::ManualClock Clock;  // 03-15-2024 12:00:00
    ScriptedPrompter Prompter;

  private:
    std::unique_ptr<Server::VelmarServer> server_;
};

}  // namespace TestSupport
