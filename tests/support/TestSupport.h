// Small helpers shared by the tests: temporary folders, bounded event waits, the programs of the
// build, a prompter that answers from a script, and child processes that end with the test.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <vector>

#include "base/Prompter.h"

namespace TestSupport {

// Processes events until `done` holds or `timeoutMs` of real time has passed; returns done().
// Used only to wait for real peers on loopback, never to wait out a time-out of the server.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Processes the events that are pending now, for about `ms`.
void ProcessEventsFor(int ms);

// The folder with the built programs (velmar-server, velmar-client, the stand-ins).
QString BinDir();
QString ToolPath(const QString& name);

// A settings section that leaves card 1 without an address, so a server started by a test opens
// no listener on the default port and tests can run side by side.
inline constexpr char kNoListenerSettings[] =
    "[Network_Settings]\r\nNetwork_Card_1_IP_Address=\r\n";

QByteArray ReadFile(const QString& path);
bool WriteFile(const QString& path, const QByteArray& bytes);

// Answers prompts in order from a script; records every prompt it was shown. An exhausted
// script answers No (or Ok for an OK box).
class ScriptedPrompter final : public Base::Prompter {
  public:
    void Script(std::initializer_list<Base::PromptAnswer> answers) {
        answers_.insert(answers_.end(), answers);
    }
    Base::PromptAnswer Ask(const Base::Prompt& prompt) override;
    std::vector<Base::Prompt> Shown;

  private:
    std::deque<Base::PromptAnswer> answers_;
};

// A child process that is always stopped when the object goes: tests never leave processes.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program and waits (bounded) until it has started.
    bool Start(const QString& program, const QStringList& arguments,
               const QString& workingDir = {});
    // Waits (bounded, with events processed) until standard output holds `text`.
    bool WaitForOutput(const QByteArray& text, int timeoutMs = 5000);
    QByteArray Output();  // everything read so far from standard output and error
    void Stop();
    QProcess& Process() { return process_; }

  private:
    QProcess process_;
    QByteArray output_;
};

// Starts encoder-sim on a loopback address (extra options after it) and waits for its ready line.
bool StartEncoderSim(ChildProcess& peer, const QString& address, const QStringList& extra = {});

}  // namespace TestSupport
