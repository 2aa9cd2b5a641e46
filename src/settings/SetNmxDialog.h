// frmSetNMX, the "NMX Settings" window: name, address and log-in of the sixteen NMX units.
#pragma once

#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <functional>

#include "settings/ServerSettings.h"
#include "settings/SettingsDialog.h"

class QLineEdit;

namespace Settings {

class SetNmxDialog : public SettingsDialog {
    Q_OBJECT

  public:
    static inline const QString kStoreToolTip = QStringLiteral(
        "This will store the current NMX configuration as the default or home position.");

    // `save` writes the settings in memory to the file; the dialog only fills memory before it.
    SetNmxDialog(ServerSettings& settings, std::function<void()> save, QWidget* parent = nullptr);

    // The boxes and buttons of tab `unit` (1..kUnits).
    QLineEdit* txtNmxName(int unit) const { return units_.at(unit).Name; }
    QLineEdit* txtNmxIP(int unit) const { return units_.at(unit).IpAddress; }
    QLineEdit* txtNmxUser(int unit) const { return units_.at(unit).UserName; }
    QLineEdit* txtNmxPassword(int unit) const { return units_.at(unit).Password; }
    QPushButton* cmdStore(int unit) const { return units_.at(unit).Store; }
    QTabWidget* Tabs = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdCancel = nullptr;

  signals:
    // "Store As Default" of tab `unit` was pressed; the NMX import does the storing.
    void StoreRequested(int unit);

  private:
    struct UnitBoxes {
        QLineEdit* Name = nullptr;
        QLineEdit* IpAddress = nullptr;
        QLineEdit* UserName = nullptr;
        QLineEdit* Password = nullptr;
        QPushButton* Store = nullptr;
    };

    void BuildTab(int unit);
    void TakeBoxes() override;

    std::array<UnitBoxes, kUnits + 1> units_{};  // 1..kUnits
};

}  // namespace Settings
