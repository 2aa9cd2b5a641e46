// frmAbout: name and version, centred, and OK.
#include "app/AboutWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "server/Version.h"

namespace App {

namespace {

constexpr int kNamePointSize = 16;
constexpr int kWindowMinimumWidth = 260;

}  // namespace

// Both labels and the button are created with this window as parent, so Qt deletes them together
// with it.
AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setMinimumWidth(kWindowMinimumWidth);

    auto* name = new QLabel(QStringLiteral("Velmar Server"), this);
    name->setObjectName(QStringLiteral("lblName"));
    // font() hands out a copy: the larger size and bold weight reach the label only through
    // setFont below.
    QFont nameFont = name->font();
    nameFont.setPointSize(kNamePointSize);
    nameFont.setBold(true);
    name->setFont(nameFont);
    name->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(Server::VersionText(), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    version->setAlignment(Qt::AlignCenter);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    // close() acts on this widget alone; inside the main window, CloseFrameWithWidget sees the
    // close event and closes the MDI frame around it.
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    // Equal stretches on both sides keep the button at its own width in the middle.
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name);
    layout->addWidget(version);
    layout->addSpacing(8);
    layout->addLayout(buttons);
}

}  // namespace App
