// MDIMain: builds the console, forwards menu commands to the core and keeps the child windows.
#include "app/MDIMain.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPixmap>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AboutWindow.h"
#include "app/ServicesWindow.h"
#include "clients/ConStatWindow.h"
#include "server/Version.h"
#include "settings/SetConductorDialog.h"
#include "settings/SetNicDialog.h"
#include "settings/SetNmxDialog.h"

namespace App {

namespace {

// The console's colours: a grey strip on a dark grey desk, values in bold cyan on black.
const QColor kDeskColour(0x40, 0x40, 0x40);
constexpr char kStripStyle[] =
    "#statusStrip { background: #9a9a9a; border-bottom: 1px solid #2a2a2a; }"
    "#statusStrip QLabel[role=\"caption\"] { color: #101010; font-size: 9pt; }"
    "#statusStrip QLabel[role=\"value\"] { background: black; color: cyan; font-weight: bold;"
    " font-size: 12pt; border: 2px inset #5a5a5a; padding: 2px 8px; }";
constexpr int kStatusBoxWidth = 180;

int Index(MDIMain::Child which) {
    return static_cast<int>(which);
}

// A unit name as a menu item shows it: "&" would otherwise mark the next letter as a shortcut.
QString MenuText(const QByteArray& name) {
    return QString::fromLatin1(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Settings, viewers and About close as soon as another child becomes active; a window of
// another program or a message box of the server taking the focus does not count.
bool ClosesWhenLeft(MDIMain::Child which) {
    // The two monitoring windows stay open side by side until closed.
    return which != MDIMain::Child::ConnectionStatus && which != MDIMain::Child::Services;
}

// A child's own Close, Cancel or OK closes the frame around it as well: the MDI frame itself only
// reacts to its close box.
class CloseFrameWithWidget final : public QObject {
  public:
    explicit CloseFrameWithWidget(QMdiSubWindow* frame) : QObject(frame), frame_(frame) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == frame_->widget())
            frame_->close();  // closing the widget again from here is a no-op in Qt
        return false;
    }

  private:
    QMdiSubWindow* frame_;
};

}  // namespace

MDIMain::MDIMain(Server::VelmarServer& server, MessageBoxPrompter& prompter, QWidget* parent)
    : QMainWindow(parent), server_(server) {
    setObjectName(QStringLiteral("MDIMain"));
    setWindowTitle(Server::WindowTitle());
    prompter.SetParent(this);

    opener_ = [this](const QString& path) {
        // A file URL, not a command line: the path cannot turn into options or commands.
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        if (!QDesktopServices::openUrl(url))
            server_.Log().WriteErrorLog(
                QByteArray("No program could be started to show the log file ") +
                path.toLocal8Bit());
    };

    auto* central = new QWidget(this);
    auto* strip = new QFrame(central);
    BuildStatusStrip(strip);
    area_ = new QMdiArea(central);
    area_->setObjectName(QStringLiteral("mdiArea"));
    area_->setBackground(kDeskColour);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(strip);
    layout->addWidget(area_, 1);
    setCentralWidget(central);

    BuildMenus();
    ShowStatus();
    ShowRefreshCaptions();

    connect(&server_, &Server::VelmarServer::StatusTextsChanged, this, &MDIMain::ShowStatus);
    connect(&server_, &Server::VelmarServer::RefreshCaptionsChanged, this,
            &MDIMain::ShowRefreshCaptions);
    connect(&server_, &Server::VelmarServer::NetworkSettingsRequested, this,
            [this] { OpenChild(Child::NetworkSettings); });
    // The menu commands the core carries out itself, asking its own questions.
    connect(this, &MDIMain::RefreshConductorRequested, &server_,
            &Server::VelmarServer::RefreshConductorUnit);
    connect(this, &MDIMain::RefreshNmxRequested, &server_, &Server::VelmarServer::RefreshNmxUnit);
    connect(this, &MDIMain::StoreNmxDefaultRequested, &server_,
            &Server::VelmarServer::StoreNmxDefault);

    setWindowState(Qt::WindowMaximized);
}

void MDIMain::BuildStatusStrip(QWidget* strip) {
    strip->setObjectName(QStringLiteral("statusStrip"));
    strip->setStyleSheet(QString::fromLatin1(kStripStyle));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(12, 6, 12, 8);
    row->setSpacing(16);
    const auto addBox = [&](const QString& caption, const QString& name) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        auto* captionLabel = new QLabel(caption, strip);
        captionLabel->setProperty("role", QStringLiteral("caption"));
        captionLabel->setAlignment(Qt::AlignCenter);
        auto* value = new QLabel(strip);
        value->setObjectName(name);
        value->setProperty("role", QStringLiteral("value"));
        value->setAlignment(Qt::AlignCenter);
        value->setFixedWidth(kStatusBoxWidth);
        box->addWidget(captionLabel);
        box->addWidget(value);
        row->addLayout(box);
        return value;
    };
    lblDate = addBox(QStringLiteral("Current Date"), QStringLiteral("lblDate"));
    lblTime = addBox(QStringLiteral("Current Time"), QStringLiteral("lblTime"));
    lblSDate = addBox(QStringLiteral("Server Start Date"), QStringLiteral("lblSDate"));
    lblCon = addBox(QStringLiteral("Active Connections"), QStringLiteral("lblCon"));
    row->addStretch();
}

void MDIMain::BuildMenus() {
    const auto item = [this](QMenu* menu, const QString& text, const QString& name, auto&& run) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, run);
        return action;
    };
    const auto opens = [this](Child which) { return [this, which] { OpenChild(which); }; };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    item(file, QStringLiteral("Exit"), QStringLiteral("menuExit"), [this] { close(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    item(view, QStringLiteral("Client Log"), QStringLiteral("menuViewClientLog"),
         opens(Child::ClientLog));
    item(view, QStringLiteral("Connection Status"), QStringLiteral("menuViewStats"),
         opens(Child::ConnectionStatus));
    item(view, QStringLiteral("Error Log"), QStringLiteral("menuViewError"),
         opens(Child::ErrorLog));
    item(view, QStringLiteral("NMX Log"), QStringLiteral("menuViewNMX"), opens(Child::NmxLog));
    item(view, QStringLiteral("Services"), QStringLiteral("menuViewServices"),
         opens(Child::Services));

    QMenu* settings = menuBar()->addMenu(QStringLiteral("&Settings"));
    item(settings, QStringLiteral("Conductor Settings"), QStringLiteral("menuSetConductor"),
         opens(Child::ConductorSettings));
    item(settings, QStringLiteral("Network Settings"), QStringLiteral("menuSetNics"),
         opens(Child::NetworkSettings));
    item(settings, QStringLiteral("NMX Settings"), QStringLiteral("menuSetNMX"),
         opens(Child::NmxSettings));

    QMenu* refresh = menuBar()->addMenu(QStringLiteral("&Refresh"));
    QMenu* conductor = refresh->addMenu(QStringLiteral("Conductor"));
    conductor->setObjectName(QStringLiteral("menuRefreshCon"));
    QMenu* nmx = refresh->addMenu(QStringLiteral("NMX"));
    nmx->setObjectName(QStringLiteral("menuRefreshNMX"));
    for (int n = 1; n <= Settings::kUnits; ++n) {
        refreshConductor_[n] =
            item(conductor, QString(), QStringLiteral("menuRefreshConUnit(%1)").arg(n),
                 [this, n] { emit RefreshConductorRequested(n); });
        refreshNmx_[n] = item(nmx, QString(), QStringLiteral("menuRefreshNMXUnit(%1)").arg(n),
                              [this, n] { emit RefreshNmxRequested(n); });
    }

    QAction* about = menuBar()->addAction(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("menuAbout"));
    connect(about, &QAction::triggered, this, opens(Child::About));
}

void MDIMain::ShowStatus() {
    lblDate->setText(server_.CurrentDateText());
    lblTime->setText(server_.CurrentTimeText());
    lblSDate->setText(server_.StartDateText());
    lblCon->setText(server_.ActiveConnectionsText());
}

void MDIMain::ShowRefreshCaptions() {
    const Settings::ServerSettings& s = server_.Settings();
    for (int n = 1; n <= Settings::kUnits; ++n) {
        refreshNmx_[n]->setText(MenuText(s.NmxName[n]));
        refreshConductor_[n]->setText(MenuText(s.ConductorName[n]));
    }
}

// A failed write leaves the new values in memory, where the server keeps using them; the
// error log says that the file no longer matches.
void MDIMain::SaveSettings() {
    const QString problem = server_.SaveSettings();
    if (!problem.isEmpty())
        server_.Log().WriteErrorLog(problem.toLocal8Bit());
}

QWidget* MDIMain::CreateChild(Child which) {
    const auto save = [this] { SaveSettings(); };
    const auto viewer = [this](Logs::LogKind kind) {
        return new Logs::LogViewerWindow(kind, server_.Log().LogDir(), server_.Clock(), opener_);
    };
    switch (which) {
        case Child::ClientLog:
            return viewer(Logs::LogKind::Client);
        case Child::ErrorLog:
            return viewer(Logs::LogKind::Error);
        case Child::NmxLog:
            return viewer(Logs::LogKind::Nmx);
        case Child::ConnectionStatus:
            return new Clients::ConStatWindow(server_.Clients());
        case Child::NetworkSettings:
            return new Settings::SetNicDialog(server_.Settings(), save);
        case Child::NmxSettings: {
            auto* dialog = new Settings::SetNmxDialog(server_.Settings(), save);
            connect(dialog, &Settings::SetNmxDialog::Saved, this, &MDIMain::ShowRefreshCaptions);
            // Queued: storing waits for the console program with events running, in which the
            // window may close; the button's click must be over by then.
            connect(dialog, &Settings::SetNmxDialog::StoreRequested, this,
                    &MDIMain::StoreNmxDefaultRequested, Qt::QueuedConnection);
            return dialog;
        }
        case Child::ConductorSettings: {
            auto* dialog = new Settings::SetConductorDialog(server_.Settings(), save);
            connect(dialog, &Settings::SetConductorDialog::Saved, this,
                    &MDIMain::ShowRefreshCaptions);
            return dialog;
        }
        case Child::Services:
            return new ServicesWindow(server_.Services());
        case Child::About:
            return new AboutWindow;
    }
    return nullptr;
}

QWidget* MDIMain::OpenedChild(Child which) const {
    const QPointer<QMdiSubWindow>& sub = children_[Index(which)];
    // A closed frame may wait a moment for its deletion; it is no longer open.
    return sub && !sub->isHidden() ? sub->widget() : nullptr;
}

QWidget* MDIMain::OpenChild(Child which) {
    QPointer<QMdiSubWindow>& sub = children_[Index(which)];
    if (!OpenedChild(which)) {
        QWidget* widget = CreateChild(which);
        if (!widget)
            return nullptr;
        sub = area_->addSubWindow(widget, Qt::SubWindow | Qt::WindowTitleHint |
                                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        // The frame owns the widget: both go when the frame is closed.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        widget->installEventFilter(new CloseFrameWithWidget(sub));
        // No toolkit logo in the frame's corner.
        QPixmap noIcon(16, 16);
        noIcon.fill(Qt::transparent);
        sub->setWindowIcon(QIcon(noIcon));
        sub->adjustSize();
        // Centred on the desk, never above its top left corner.
        const QSize room = area_->viewport()->size() - sub->size();
        sub->move(std::max(0, room.width() / 2), std::max(0, room.height() / 3));
        if (ClosesWhenLeft(which)) {
            QMdiSubWindow* self = sub;
            connect(area_, &QMdiArea::subWindowActivated, self,
                    [this, self](QMdiSubWindow* active) {
                        if (!active || active == self)
                            return;
                        // Once the activation is over: a frame closed in the middle of it
                        // leaves no window active. By then the operator may be back here.
                        QMetaObject::invokeMethod(
                            self,
                            [this, self] {
                                if (area_->activeSubWindow() != self)
                                    self->close();
                            },
                            Qt::QueuedConnection);
                    });
        }
    }
    sub->show();
    area_->setActiveSubWindow(sub);
    sub->widget()->setFocus();
    return sub->widget();
}

void MDIMain::closeEvent(QCloseEvent* event) {
    if (server_.ConfirmShutdown())
        event->accept();
    else
        event->ignore();
}

}  // namespace App
