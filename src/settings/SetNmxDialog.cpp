// frmSetNMX: sixteen tabs of unit settings with their Store As Default buttons, Save and Cancel.
#include "settings/SetNmxDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "settings/DialogText.h"

namespace Settings {

namespace {

// Shown in place of every character of a password.
constexpr char kPasswordCharacter = '*';
constexpr int kBoxMinimumWidth = 240;

QLineEdit* AddBox(QFormLayout* form, const QString& label, const QString& name,
                  const QByteArray& value) {
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setMinimumWidth(kBoxMinimumWidth);
    box->setText(ShownText(value));
    form->addRow(label, box);
    return box;
}

}  // namespace

SetNmxDialog::SetNmxDialog(ServerSettings& settings, std::function<void()> save, QWidget* parent)
    : QWidget(parent), settings_(settings), save_(std::move(save)) {
    setObjectName(QStringLiteral("frmSetNMX"));
    setWindowTitle(QStringLiteral("NMX Settings"));

    Tabs = new QTabWidget(this);
    Tabs->setUsesScrollButtons(true);
    for (int n = 1; n <= kUnits; ++n)
        Tabs->addTab(BuildTab(n), QStringLiteral("NMX %1").arg(n));

    cmdSave = new QPushButton(QStringLiteral("Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdSave, &QPushButton::clicked, this, &SetNmxDialog::Save);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);
    layout->addLayout(buttons);
}

QWidget* SetNmxDialog::BuildTab(int unit) {
    auto* tab = new QWidget;
    auto* frame = new QGroupBox(QStringLiteral("NMX Settings"), tab);
    auto* form = new QFormLayout(frame);
    UnitBoxes& boxes = units_[unit];
    boxes.Name = AddBox(form, QStringLiteral("Name"), QStringLiteral("txtNmxName(%1)").arg(unit),
                        settings_.NmxName[unit]);
    boxes.IpAddress =
        AddBox(form, QStringLiteral("IP Address"), QStringLiteral("txtNmxIP(%1)").arg(unit),
               settings_.NmxIpAddress[unit]);
    boxes.UserName =
        AddBox(form, QStringLiteral("User Name"), QStringLiteral("txtNmxUser(%1)").arg(unit),
               settings_.NmxUserName[unit]);
    boxes.Password =
        AddBox(form, QStringLiteral("Password"), QStringLiteral("txtNmxPassword(%1)").arg(unit),
               settings_.NmxPassword[unit]);
    boxes.Password->setEchoMode(QLineEdit::Password);
    boxes.Password->setStyleSheet(
        QStringLiteral("lineedit-password-character: %1").arg(int(kPasswordCharacter)));

    boxes.Store = new QPushButton(QStringLiteral("Store As Default"), frame);
    boxes.Store->setObjectName(QStringLiteral("cmdStore(%1)").arg(unit));
    boxes.Store->setToolTip(kStoreToolTip);
    connect(boxes.Store, &QPushButton::clicked, this, [this, unit] { emit StoreRequested(unit); });
    form->addRow(QString(), boxes.Store);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(frame);
    layout->addStretch();
    return tab;
}

// Nothing else follows a save: no unit is refreshed and the refresh countdowns keep running.
void SetNmxDialog::Save() {
    for (int n = 1; n <= kUnits; ++n) {
        settings_.NmxName[n] = TakenText(units_[n].Name->text());
        settings_.NmxIpAddress[n] = TakenText(units_[n].IpAddress->text());
        settings_.NmxUserName[n] = TakenText(units_[n].UserName->text());
        settings_.NmxPassword[n] = TakenText(units_[n].Password->text());
    }
    if (save_)
        save_();
    emit Saved();
    close();
}

}  // namespace Settings
