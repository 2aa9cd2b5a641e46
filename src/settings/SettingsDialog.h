// The frame the three settings windows share: their boxes above Save and Cancel, and the save
// that fills memory from the boxes, writes the file and closes the window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>

#include "settings/ServerSettings.h"

class QFormLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace Settings {

class SettingsDialog : public QWidget {
    Q_OBJECT

  signals:
    // Memory holds the boxes' values and the save has run; the window closes next.
    void Saved();

  protected:
    struct Buttons {
        QPushButton* Save = nullptr;
        QPushButton* Cancel = nullptr;
    };

    // `save` writes the settings in memory to the file; the window only fills memory before it.
    SettingsDialog(ServerSettings& settings, std::function<void()> save, const QString& objectName,
                   const QString& title, QWidget* parent);

    // Lays out `content` above a row of Save (named `saveName`, the default button) and Cancel.
    // Save runs TakeBoxes, the save and closes; Cancel closes and leaves memory as it was.
    Buttons AddButtons(QWidget* content, const QString& saveName);

    // Copies every box into memory.
    virtual void TakeBoxes() = 0;

    ServerSettings& settings_;

  private:
    void Save();

    std::function<void()> save_;
};

// A text box showing `value`, added to `form` as a row with its label.
QLineEdit* AddSettingBox(QFormLayout* form, const QString& label, const QString& name,
                         const QByteArray& value);

// A new tab of `tabs` holding one frame titled `frameTitle`; its rows go into the form returned.
QFormLayout* AddUnitTab(QTabWidget* tabs, const QString& tabCaption, const QString& frameTitle);

}  // namespace Settings
