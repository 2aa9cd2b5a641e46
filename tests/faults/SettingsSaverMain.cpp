// fault-settings-saver: saves the two fault-test settings sets to one file in turn, reporting
// each finished save on standard output, until it is killed (or a bounded number of saves).
#include <QCoreApplication>
#include <cstdio>

#include "FaultSettings.h"
#include "settings/PasswordVault.h"
#include "settings/SettingsFile.h"

namespace {
// The test kills the saver long before this; the bound only keeps a forgotten one from running on.
constexpr int kMaxSaves = 200000;
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: fault-settings-saver SETTINGS_FILE KEY_FILE\n");
        return 2;
    }
    Settings::PasswordVault vault(args[2]);
    const Settings::ServerSettings sets[] = {FaultSettings::Set(0), FaultSettings::Set(1)};
    for (int i = 0; i < kMaxSaves; ++i) {
        const QString problem = Settings::SaveSettings(args[1], sets[i % 2], vault);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(problem));
            return 1;
        }
        std::printf("saved\n");
        std::fflush(stdout);
    }
    return 0;
}
