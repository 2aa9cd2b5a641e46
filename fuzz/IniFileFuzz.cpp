// Fuzz target of the INI reader and writer and of the settings load and save built on them.
#include <QFile>

#include "FuzzSupport.h"
#include "settings/IniFile.h"
#include "settings/PasswordVault.h"
#include "settings/SettingsFile.h"

namespace {

// The sections and keys the server reads, and a few more that a hand-edited file might hold.
const QByteArrayView kSections[] = {"Network_Settings", "NMX_Settings_1", "Conductor_Settings_1",
                                    "Other"};
const QByteArrayView kKeys[] = {"Network_Card_1_Port", "Name", "User_Password",
                                "Auto_Refresh_Minutes", "x"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// What a value becomes once it has been through a write: one line, no blanks around it.
QByteArray Normal(QByteArrayView value) {
    QByteArray out = value.toByteArray();
    out.replace('\r', ' ').replace('\n', ' ');
    qsizetype begin = 0;
    qsizetype end = out.size();
    while (begin < end && IsBlank(out[begin]))
        ++begin;
    while (end > begin && IsBlank(out[end - 1]))
        --end;
    return out.sliced(begin, end - begin);
}

void CheckDocument(QByteArrayView input) {
    using Settings::IniDocument;
    IniDocument doc = IniDocument::Parse(input);
    const QByteArray serialized = doc.Serialize();
    const IniDocument again = IniDocument::Parse(serialized);
    Fuzz::Require(again.Serialize() == serialized, "a serialized document reads back the same");
    for (const auto section : kSections)
        for (const auto key : kKeys)
            Fuzz::Require(doc.Value(section, key) == again.Value(section, key),
                          "values survive a serialize and parse");

    // Setting one key changes that key and no other. The new value is taken from the input, so
    // it holds whatever bytes the fuzzer found interesting.
    const QByteArrayView value = input.first(std::min<qsizetype>(input.size(), 40));
    for (const auto section : kSections) {
        for (const auto key : kKeys) {
            IniDocument changed = doc;
            changed.SetValue(section, key, value);
            const auto read = changed.Value(section, key);
            Fuzz::Require(read.has_value() && *read == Normal(value), "a set value reads back");
            for (const auto otherSection : kSections)
                for (const auto otherKey : kKeys)
                    if (otherSection.compare(section, Qt::CaseInsensitive) != 0 ||
                        otherKey.compare(key, Qt::CaseInsensitive) != 0)
                        Fuzz::Require(changed.Value(otherSection, otherKey) ==
                                          doc.Value(otherSection, otherKey),
                                      "setting one key leaves the others alone");
        }
    }
}

bool SameNormal(const auto& a, const auto& b) {
    for (size_t i = 1; i < a.size(); ++i)
        if (Normal(a[i]) != Normal(b[i]))
            return false;
    return true;
}

// Load, save in place, load again: the second load sees what the first one did.
void CheckSettingsRoundTrip(QByteArrayView input) {
    static Settings::PasswordVault vault(Fuzz::ScratchPath("vault/key"));
    static const bool keyMade = vault.Protect("key").has_value();
    Fuzz::Require(keyMade, "the password key can be made");

    const QString path = Fuzz::ScratchPath(Settings::kSettingsFileName);
    Fuzz::WriteScratch(path, input);
    Settings::ServerSettings first;
    Settings::LoadSettings(path, first, vault);
    const QString saveProblem = Settings::SaveSettings(path, first, vault);
    if (input.size() > Settings::kMaxIniFileBytes) {
        Fuzz::Require(!saveProblem.isEmpty(), "an oversized file is not saved over");
        return;
    }
    Settings::ServerSettings second;
    Settings::LoadSettings(path, second, vault);

    Fuzz::Require(SameNormal(first.NicIpAddress, second.NicIpAddress) &&
                      SameNormal(first.NicPort, second.NicPort) &&
                      SameNormal(first.NmxName, second.NmxName) &&
                      SameNormal(first.NmxIpAddress, second.NmxIpAddress) &&
                      SameNormal(first.NmxUserName, second.NmxUserName) &&
                      SameNormal(first.ConductorName, second.ConductorName) &&
                      SameNormal(first.ConductorIpAddress, second.ConductorIpAddress),
                  "texts survive a save and a load");
    // An opened password is sealed byte for byte; one that cannot be opened is written back as
    // it was read, a value like any other (a CR in it becomes a blank, as in every value).
    Fuzz::Require(first.NmxPassword == second.NmxPassword &&
                      SameNormal(first.NmxPasswordUnopened, second.NmxPasswordUnopened),
                  "passwords survive a save and a load");
    Fuzz::Require(first.NmxAutoRefreshMinutes == second.NmxAutoRefreshMinutes &&
                      first.ConductorAutoRefreshMinutes == second.ConductorAutoRefreshMinutes,
                  "numbers survive a save and a load");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input = Fuzz::View(data, size);
    CheckDocument(input);
    CheckSettingsRoundTrip(input);
    return 0;
}
