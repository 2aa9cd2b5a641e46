/*
 * Gives the tests bounded waits, whole-file reads and writes, scripted answers and control of
 * child processes. The waits run the Qt event loop, so a QCoreApplication must exist, and signals
 * keep being delivered while a test waits. Child processes build on this: their output gathers in
 * one buffer, WaitUntil polls that buffer for a text, and StartEncoderSim uses both to hold a test
 * until its peer is ready.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace TestSupport {

// A condition that comes true during the last round is caught by one more call of done after the
// limit.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void ProcessEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QString BinDir() {
    const QByteArray fromEnv = qgetenv("VELMAR_BIN_DIR");
    if (!fromEnv.isEmpty())
        return QString::fromLocal8Bit(fromEnv);
    return QCoreApplication::applicationDirPath();
}

QString ToolPath(const QString& name) {
    return QDir(BinDir()).filePath(name);
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

Base::PromptAnswer ScriptedPrompter::Ask(const Base::Prompt& prompt) {
    Shown.push_back(prompt);
    if (answers_.empty())
        return prompt.Buttons == Base::PromptButtons::Ok ? Base::PromptAnswer::Ok
                                                         : Base::PromptAnswer::No;
    const Base::PromptAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool ChildProcess::Start(const QString& program, const QStringList& arguments,
                         const QString& workingDir) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process_.setWorkingDirectory(workingDir);
    QObject::connect(&process_, &QProcess::readyRead, &process_,
                     [this]() { output_.append(process_.readAll()); });
    process_.start(program, arguments);
    return process_.waitForStarted(5000);
}

bool ChildProcess::WaitForOutput(const QByteArray& text, int timeoutMs) {
    return WaitUntil([&]() { return Output().contains(text); }, timeoutMs);
}

// Also takes what has arrived but not yet been signalled, so the result does not depend on
// readyRead having been handled.
QByteArray ChildProcess::Output() {
    output_.append(process_.readAll());
    return output_;
}

// Asks with terminate first and kills after 2 seconds, so a child that ignores the request holds
// the test for about 4 seconds at most.
void ChildProcess::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

bool StartEncoderSim(ChildProcess& peer, const QString& address, const QStringList& extra) {
    return peer.Start(ToolPath(QStringLiteral("encoder-sim")),
                      QStringList{QStringLiteral("--address"), address} + extra) &&
           peer.WaitForOutput("encoder-sim ready");
}

}  // namespace TestSupport
