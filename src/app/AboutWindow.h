// frmAbout: the program's name and version with an OK button.
#pragma once

#include <QPushButton>
#include <QWidget>

namespace App {

class AboutWindow : public QWidget {
    Q_OBJECT

  public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QPushButton* cmdOK = nullptr;
};

}  // namespace App
