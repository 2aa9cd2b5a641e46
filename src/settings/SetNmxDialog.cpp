// frmSetNMX: sixteen tabs of unit settings with their Store As Default buttons, Save and Cancel.
#include "settings/SetNmxDialog.h"

#include <QFormLayout>
#include <QLineEdit>

#include "settings/DialogText.h"

namespace Settings {

namespace {

// Shown in place of every character of a password.
constexpr char kPasswordCharacter = '*';

}  // namespace

// Tabs must exist before BuildTab runs, since it adds its page there. AddButtons comes last and
// installs the window's layout around the finished tabs, so it is called once.
SetNmxDialog::SetNmxDialog(ServerSettings& settings, std::function<void()> save, QWidget* parent)
    : SettingsDialog(settings, std::move(save), QStringLiteral("frmSetNMX"),
                     QStringLiteral("NMX Settings"), parent) {
    Tabs = new QTabWidget(this);
    Tabs->setUsesScrollButtons(true);
    for (int n = 1; n <= kUnits; ++n)
        BuildTab(n);

    const Buttons buttons = AddButtons(Tabs, QStringLiteral("cmdSave"));
    cmdSave = buttons.Save;
    cmdCancel = buttons.Cancel;
}

void SetNmxDialog::BuildTab(int unit) {
    QFormLayout* form =
        AddUnitTab(Tabs, QStringLiteral("NMX %1").arg(unit), QStringLiteral("NMX Settings"));
    // A reference, so the assignments below fill the array slot that the accessors and TakeBoxes
    // read later.
    UnitBoxes& boxes = units_[unit];
    boxes.Name = AddSettingBox(form, QStringLiteral("Name"),
                               QStringLiteral("txtNmxName(%1)").arg(unit), settings_.NmxName[unit]);
    boxes.IpAddress =
        AddSettingBox(form, QStringLiteral("IP Address"), QStringLiteral("txtNmxIP(%1)").arg(unit),
                      settings_.NmxIpAddress[unit]);
    boxes.UserName =
        AddSettingBox(form, QStringLiteral("User Name"), QStringLiteral("txtNmxUser(%1)").arg(unit),
                      settings_.NmxUserName[unit]);
    boxes.Password =
        AddSettingBox(form, QStringLiteral("Password"),
                      QStringLiteral("txtNmxPassword(%1)").arg(unit), settings_.NmxPassword[unit]);
    boxes.Password->setEchoMode(QLineEdit::Password);
    // The style property takes a character code, not the character: '*' is passed as 42.
    boxes.Password->setStyleSheet(
        QStringLiteral("lineedit-password-character: %1").arg(int(kPasswordCharacter)));

    boxes.Store = new QPushButton(QStringLiteral("Store As Default"), form->parentWidget());
    boxes.Store->setObjectName(QStringLiteral("cmdStore(%1)").arg(unit));
    boxes.Store->setToolTip(kStoreToolTip);
    // The unit number is captured by value, because the parameter is gone by the time the button
    // is clicked. With this as context, the connection ends with the dialog.
    connect(boxes.Store, &QPushButton::clicked, this, [this, unit] { emit StoreRequested(unit); });
    form->addRow(QString(), boxes.Store);
}

// Nothing else follows a save: no unit is refreshed and the refresh countdowns keep running.
void SetNmxDialog::TakeBoxes() {
    for (int n = 1; n <= kUnits; ++n) {
        settings_.NmxName[n] = TakenText(units_[n].Name->text());
        settings_.NmxIpAddress[n] = TakenText(units_[n].IpAddress->text());
        settings_.NmxUserName[n] = TakenText(units_[n].UserName->text());
        // A password that could not be opened at load shows as a blank box. NmxPasswordUnopened is
        // not touched here, so leaving the box blank lets SaveSettings write the stored value
        // back, while typing a password replaces it.
        settings_.NmxPassword[n] = TakenText(units_[n].Password->text());
    }
}

}  // namespace Settings
