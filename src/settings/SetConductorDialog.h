// frmSetConductor, the "Conductor Settings" window: name and address of the sixteen units.
#pragma once

#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <array>
#include <functional>

#include "settings/ServerSettings.h"

class QLineEdit;

namespace Settings {

class SetConductorDialog : public QWidget {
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

  signals:
    // Memory holds the boxes' values and the save has run; the window closes next.
    void Saved();

  private:
    void Save();

    ServerSettings& settings_;
    std::function<void()> save_;
    std::array<QLineEdit*, kUnits + 1> names_{};      // 1..kUnits
    std::array<QLineEdit*, kUnits + 1> addresses_{};  // 1..kUnits
};

}  // namespace Settings
