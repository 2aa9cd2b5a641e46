// Running an outside program with a nested event loop: clients, encoders and Conductor answers
// keep being served while it runs.
#include "nmx/ShellWait.h"

#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace Nmx {

namespace {
constexpr int kKillWaitMs = 5000;  // a killed program is gone at once
}  // namespace

QString ExpandEnvironmentReferences(const QString& path) {
    static const QRegularExpression reference(QStringLiteral("%([^%]+)%"));
    QString out;
    qsizetype last = 0;
    for (auto it = reference.globalMatch(path); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += path.mid(last, match.capturedStart() - last);
        const QByteArray name = match.captured(1).toLocal8Bit();
        out += qEnvironmentVariableIsSet(name.constData()) ? qEnvironmentVariable(name.constData())
                                                           : match.captured(0);
        last = match.capturedEnd();
    }
    return out + path.mid(last);
}

RunResult RunAndWait(const QString& program, const QStringList& arguments,
                     const QString& workingDir) {
    RunResult result;
    QProcess process;
    process.setProgram(ExpandEnvironmentReferences(program));
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDir);
    // Nobody reads the program's output, so it must not fill a pipe and block the program.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    QEventLoop loop;
    bool failedToStart = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    QTimer wake;
    wake.setInterval(kWaitWakeMs);
    QObject::connect(&wake, &QTimer::timeout, &loop, [] {});

    process.start();
    if (failedToStart || process.state() == QProcess::NotRunning)
        return result;
    wake.start();
    loop.exec();
    wake.stop();
    if (failedToStart)
        return result;
    result.Started = true;
    if (process.state() != QProcess::NotRunning) {
        // The loop was ended from outside (the application quits): stop the program rather
        // than leave it behind.
        process.kill();
        process.waitForFinished(kKillWaitMs);
        return result;
    }
    result.Ended = true;
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 0;
    return result;
}

}  // namespace Nmx
