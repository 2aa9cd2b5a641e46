// The settings file's sections, keys, defaults and value forms.
#include "settings/SettingsFile.h"

#include "convert/Convert.h"

namespace Settings {

namespace {

// Maps the in-memory settings to sections and keys of the INI file and back. LoadSettings reads
// the document once and picks out values with their defaults, while SaveSettings lays the current
// values over a freshly loaded document and stores it at the end. Both share the section and key
// builders, so the two directions cannot drift apart. Passwords pass through the vault each way,
// and those it cannot open travel in a field of their own.
const QByteArray kNetworkSection = "Network_Settings";

// Unit 7 gives "NMX_Settings_7". Changing this form would leave the values in existing files
// unfound, and the defaults would take their place.
QByteArray NmxSection(int unit) {
    return "NMX_Settings_" + Convert::Decimal(unit);
}
QByteArray ConductorSection(int unit) {
    return "Conductor_Settings_" + Convert::Decimal(unit);
}
QByteArray CardAddressKey(int card) {
    return "Network_Card_" + Convert::Decimal(card) + "_IP_Address";
}
QByteArray CardPortKey(int card) {
    return "Network_Card_" + Convert::Decimal(card) + "_Port";
}
// Unit 1 defaults to the local machine; the others start without an address.
QByteArray UnitOneAddress(int unit) {
    return unit == 1 ? QByteArray("127.0.0.1") : QByteArray();
}

// What ReadIniValue would give, from a document read once for the whole load.
QByteArray Read(const IniDocument& doc, QByteArrayView section, QByteArrayView key,
                QByteArrayView defaultText) {
    // A default goes through the same cut and trim as a stored value. The cut comes first, so
    // surrounding blanks count towards the length limit.
    QByteArray text = doc.Value(section, key).value_or(defaultText.toByteArray());
    if (text.size() > kMaxIniValueLength)
        text.truncate(kMaxIniValueLength);
    return Convert::Trim(text);
}

}  // namespace

int16_t ReadSettingsNumber(QByteArrayView text) {
    return Convert::ToInt16OrZero(Convert::LeadingNumber(text));
}

// Zero counts as non-negative and is written as " 0".
QByteArray WriteSettingsNumber(int16_t value) {
    return value >= 0 ? " " + Convert::Decimal(value) : Convert::Decimal(value);
}

QString LoadSettings(const QString& path, ServerSettings& s, PasswordVault& vault) {
    IniDocument doc;
    QString problem;
    if (LoadIniDocument(path, doc) == IniLoad::Unreadable)
        problem = QStringLiteral(
                      "The settings file %1 cannot be read (or is larger than %2 bytes); "
                      "the default settings are used.")
                      .arg(path)
                      .arg(kMaxIniFileBytes);

    for (int n = 1; n <= kCards; ++n)
        s.NicIpAddress[n] = Read(doc, kNetworkSection, CardAddressKey(n),
                                 n == 1 ? QByteArray("127.0.0.1") : QByteArray());
    for (int n = 1; n <= kCards; ++n)
        s.NicPort[n] = Read(doc, kNetworkSection, CardPortKey(n), "895");

    for (int n = 1; n <= kUnits; ++n) {
        const QByteArray section = NmxSection(n);
        s.NmxName[n] = Read(doc, section, "Name", "NMX_" + Convert::Decimal(n));
        s.NmxIpAddress[n] = Read(doc, section, "IP_Address", UnitOneAddress(n));
        s.NmxUserName[n] = Read(doc, section, "User_Name", "administrator");
        // Read cuts overlong values, and a sealed password that lost characters would no longer
        // open; the length limit in Protect keeps sealed values short enough.
        const QByteArray stored = Read(doc, section, "User_Password", "");
        // Both fields are cleared first because the caller may pass settings that are already
        // filled. Afterwards at most one of them holds text for the unit.
        s.NmxPassword[n].clear();
        s.NmxPasswordUnopened[n].clear();
        // An unmarked value comes back unchanged, so files with plain-text passwords still load;
        // the next save that can protect them writes them sealed.
        if (const auto password = vault.Reveal(stored)) {
            s.NmxPassword[n] = *password;
        } else {
            s.NmxPasswordUnopened[n] = stored;
            problem = QStringLiteral("The password of NMX unit %1 cannot be read: %2.")
                          .arg(n)
                          .arg(vault.LastError());
        }
        s.NmxAutoRefreshMinutes[n] =
            ReadSettingsNumber(Read(doc, section, "Auto_Refresh_Minutes", "0"));
    }

    for (int n = 1; n <= kUnits; ++n) {
        const QByteArray section = ConductorSection(n);
        s.ConductorName[n] = Read(doc, section, "Name", "Conductor_" + Convert::Decimal(n));
        s.ConductorIpAddress[n] = Read(doc, section, "IP_Address", UnitOneAddress(n));
        s.ConductorAutoRefreshMinutes[n] =
            ReadSettingsNumber(Read(doc, section, "Auto_Refresh_Minutes", "0"));
    }
    return problem;
}

// Sets 136 keys: 2 for each of 4 cards, 5 for each of 16 NMX units and 3 for each of 16
// Conductors. A key added here needs its counterpart in LoadSettings and in kSettingsKeyCount.
QString SaveSettings(const QString& path, const ServerSettings& s, PasswordVault& vault) {
    IniDocument doc;
    // An unreadable file is kept rather than replaced by one that lost its other content.
    if (LoadIniDocument(path, doc) == IniLoad::Unreadable)
        return QStringLiteral("The settings file %1 cannot be read, so it was not saved.")
            .arg(path);

    QString problem;
    for (int n = 1; n <= kCards; ++n) {
        doc.SetValue(kNetworkSection, CardAddressKey(n), s.NicIpAddress[n]);
        doc.SetValue(kNetworkSection, CardPortKey(n), s.NicPort[n]);
    }
    for (int n = 1; n <= kUnits; ++n) {
        const QByteArray section = NmxSection(n);
        doc.SetValue(section, "Name", s.NmxName[n]);
        doc.SetValue(section, "IP_Address", s.NmxIpAddress[n]);
        doc.SetValue(section, "User_Name", s.NmxUserName[n]);
        // A blank password has two meanings: none was set, and the unopened field is blank too, or
        // the stored one could not be opened, and its sealed text goes back as it was.
        if (s.NmxPassword[n].isEmpty()) {
            doc.SetValue(section, "User_Password", s.NmxPasswordUnopened[n]);
        } else if (const auto sealed = vault.Protect(s.NmxPassword[n])) {
            doc.SetValue(section, "User_Password", *sealed);
        } else {
            // The document still holds the line loaded from the file, so doing nothing keeps the
            // old value. Only a missing key is added, blank, and the plain password is not
            // written. The loop goes on, so one failing unit does not hold back the other
            // settings.
            problem = QStringLiteral("The password of NMX unit %1 was not saved: %2.")
                          .arg(n)
                          .arg(vault.LastError());
            if (!doc.Value(section, "User_Password"))
                doc.SetValue(section, "User_Password", "");
        }
        doc.SetValue(section, "Auto_Refresh_Minutes",
                     WriteSettingsNumber(s.NmxAutoRefreshMinutes[n]));
    }
    for (int n = 1; n <= kUnits; ++n) {
        const QByteArray section = ConductorSection(n);
        doc.SetValue(section, "Name", s.ConductorName[n]);
        doc.SetValue(section, "IP_Address", s.ConductorIpAddress[n]);
        doc.SetValue(section, "Auto_Refresh_Minutes",
                     WriteSettingsNumber(s.ConductorAutoRefreshMinutes[n]));
    }
    // Nothing reaches the disk before this call. A failed write is reported in place of a password
    // problem, since then none of the changes were stored.
    if (!StoreIniDocument(path, doc))
        return QStringLiteral("The settings file %1 cannot be written.").arg(path);
    return problem;
}

}  // namespace Settings
