// frmSetConductor: sixteen tabs of unit names and addresses, Save and Cancel.
#include "settings/SetConductorDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "settings/DialogText.h"

namespace Settings {

namespace {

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

SetConductorDialog::SetConductorDialog(ServerSettings& settings, std::function<void()> save,
                                       QWidget* parent)
    : QWidget(parent), settings_(settings), save_(std::move(save)) {
    setObjectName(QStringLiteral("frmSetConductor"));
    setWindowTitle(QStringLiteral("Conductor Settings"));

    Tabs = new QTabWidget(this);
    Tabs->setUsesScrollButtons(true);
    for (int n = 1; n <= kUnits; ++n) {
        auto* tab = new QWidget;
        auto* frame = new QGroupBox(QStringLiteral("Conductor Settings"), tab);
        auto* form = new QFormLayout(frame);
        names_[n] = AddBox(form, QStringLiteral("Name"), QStringLiteral("txtConName(%1)").arg(n),
                           settings_.ConductorName[n]);
        addresses_[n] =
            AddBox(form, QStringLiteral("IP Address"), QStringLiteral("txtConIP(%1)").arg(n),
                   settings_.ConductorIpAddress[n]);
        auto* layout = new QVBoxLayout(tab);
        layout->addWidget(frame);
        layout->addStretch();
        Tabs->addTab(tab, QStringLiteral("Con %1").arg(n));
    }

    cmdSave = new QPushButton(QStringLiteral("Save"), this);
    cmdSave->setObjectName(QStringLiteral("cmdSave"));
    cmdSave->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdSave, &QPushButton::clicked, this, &SetConductorDialog::Save);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);
    layout->addLayout(buttons);
}

void SetConductorDialog::Save() {
    for (int n = 1; n <= kUnits; ++n) {
        settings_.ConductorName[n] = TakenText(names_[n]->text());
        settings_.ConductorIpAddress[n] = TakenText(addresses_[n]->text());
    }
    if (save_)
        save_();
    emit Saved();
    close();
}

}  // namespace Settings
