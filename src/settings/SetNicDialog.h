// frmSetNic, the "Network Settings" window: the local addresses of the four network cards.
#pragma once

#include <QPushButton>
#include <array>
#include <functional>

#include "settings/ServerSettings.h"
#include "settings/SettingsDialog.h"

class QLineEdit;

namespace Settings {

class SetNicDialog : public SettingsDialog {
    Q_OBJECT

  public:
    // The most characters a card box takes from the keyboard ("255.255.255.255").
    static constexpr int kIpMaxLength = 15;

    // `save` writes the settings in memory to the file; the dialog only fills memory before it.
    SetNicDialog(ServerSettings& settings, std::function<void()> save, QWidget* parent = nullptr);

    QLineEdit* txtIP(int card) const { return txtIP_.at(card); }
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

  private:
    void TakeBoxes() override;

    std::array<QLineEdit*, kCards + 1> txtIP_{};  // 1..kCards
};

}  // namespace Settings
