// The shared frame of the settings windows: Save and Cancel, labelled boxes and unit tabs.
#include "settings/SettingsDialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "settings/DialogText.h"

namespace Settings {

namespace {

// Provides the window frame and the box and tab builders that the settings dialogs are assembled
// from. A derived constructor builds its content, then passes it to AddButtons, which wires Save
// and Cancel. Pressing Save lets the derived class copy its boxes into the shared settings before
// the callback runs.
constexpr int kBoxMinimumWidth = 240;

}  // namespace

// The settings are held by reference and must outlive the window.
SettingsDialog::SettingsDialog(ServerSettings& settings, std::function<void()> save,
                               const QString& objectName, const QString& title, QWidget* parent)
    : QWidget(parent), settings_(settings), save_(std::move(save)) {
    setObjectName(objectName);
    setWindowTitle(title);
}

SettingsDialog::Buttons SettingsDialog::AddButtons(QWidget* content, const QString& saveName) {
    Buttons made;
    made.Save = new QPushButton(QStringLiteral("Save"), this);
    made.Save->setObjectName(saveName);
    made.Save->setDefault(true);
    made.Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    made.Cancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(made.Save, &QPushButton::clicked, this, &SettingsDialog::Save);
    connect(made.Cancel, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(made.Save);
    buttons->addWidget(made.Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(content);
    layout->addLayout(buttons);
    return made;
}

// The order matters: the callback works from memory, so the boxes are taken first, and listeners
// of Saved run while the window is still open. An empty callback is allowed and skipped.
void SettingsDialog::Save() {
    TakeBoxes();
    if (save_)
        save_();
    emit Saved();
    close();
}

QLineEdit* AddSettingBox(QFormLayout* form, const QString& label, const QString& name,
                         const QByteArray& value) {
    // Created without a parent; addRow hands the box to the widget that carries the form, which
    // then owns it.
    auto* box = new QLineEdit;
    box->setObjectName(name);
    box->setMinimumWidth(kBoxMinimumWidth);
    box->setText(ShownText(value));
    form->addRow(label, box);
    return box;
}

QFormLayout* AddUnitTab(QTabWidget* tabs, const QString& tabCaption, const QString& frameTitle) {
    auto* tab = new QWidget;
    auto* frame = new QGroupBox(frameTitle, tab);
    auto* form = new QFormLayout(frame);
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(frame);
    // The stretch takes the spare height, so the frame stays at the top of the tab.
    layout->addStretch();
    tabs->addTab(tab, tabCaption);
    return form;
}

}  // namespace Settings
