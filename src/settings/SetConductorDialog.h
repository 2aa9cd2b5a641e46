// frmSetConductor, the "Conductor Settings" window: name and address of the sixteen units.
#pragma once

#include <QPushButton>
#include <QTabWidget>
#include <array>
#include <functional>

#include "settings/ServerSettings.h"
#include "settings/SettingsDialog.h"

class QLineEdit;

namespace Settings {

class SetConductorDialog : public SettingsDialog {
    Q_OBJECT

  public:
    // `save` writes the settings in memory to the file; the dialog only fills memory before it.
    SetConductorDialog(ServerSettings& settings, std::function<void()> save,
                       QWidget* parent = nullptr);

    // The boxes of tab `unit` (1..kUnits).
    QLineEdit* txtConName(int unit) const { return names_.at(unit); }
    QLineEdit* txtConIP(int unit) const { return addresses_.at(unit); }
    QTabWidget* Tabs = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdCancel = nullptr;

  private:
    void TakeBoxes() override;

    std::array<QLineEdit*, kUnits + 1> names_{};      // 1..kUnits
    std::array<QLineEdit*, kUnits + 1> addresses_{};  // 1..kUnits
};

}  // namespace Settings
