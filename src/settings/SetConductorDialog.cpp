// frmSetConductor: sixteen tabs of unit names and addresses, Save and Cancel.
#include "settings/SetConductorDialog.h"

#include <QFormLayout>
#include <QLineEdit>

#include "settings/DialogText.h"

namespace Settings {

// Shows the name and address of the Conductor units in tabs and copies the edited texts back into
// the shared settings. The constructor fills the boxes from memory; the base class calls TakeBoxes
// when Save is pressed, before it runs the save callback. Refresh periods have no box here and
// keep their values in memory.
SetConductorDialog::SetConductorDialog(ServerSettings& settings, std::function<void()> save,
                                       QWidget* parent)
    : SettingsDialog(settings, std::move(save), QStringLiteral("frmSetConductor"),
                     QStringLiteral("Conductor Settings"), parent) {
    Tabs = new QTabWidget(this);
    Tabs->setUsesScrollButtons(true);
    for (int n = 1; n <= kUnits; ++n) {
        QFormLayout* form =
            AddUnitTab(Tabs, QStringLiteral("Con %1").arg(n), QStringLiteral("Conductor Settings"));
        names_[n] =
            AddSettingBox(form, QStringLiteral("Name"), QStringLiteral("txtConName(%1)").arg(n),
                          settings_.ConductorName[n]);
        addresses_[n] =
            AddSettingBox(form, QStringLiteral("IP Address"), QStringLiteral("txtConIP(%1)").arg(n),
                          settings_.ConductorIpAddress[n]);
    }

    const Buttons buttons = AddButtons(Tabs, QStringLiteral("cmdSave"));
    cmdSave = buttons.Save;
    cmdCancel = buttons.Cancel;
}

void SetConductorDialog::TakeBoxes() {
    for (int n = 1; n <= kUnits; ++n) {
        // The arrays are indexed from 1 as in ServerSettings; slot 0 of names_ stays null and must
        // not be dereferenced.
        settings_.ConductorName[n] = TakenText(names_[n]->text());
        settings_.ConductorIpAddress[n] = TakenText(addresses_[n]->text());
    }
}

}  // namespace Settings
