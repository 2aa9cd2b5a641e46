// MDIMain, the server's main window: the status strip, the menus and the child windows.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <array>

#include "app/MessageBoxPrompter.h"
#include "logs/LogViewerWindow.h"
#include "server/VelmarServer.h"
#include "settings/ServerSettings.h"

class QAction;
class QCloseEvent;
class QMenu;

namespace App {

class MDIMain : public QMainWindow {
    Q_OBJECT

  public:
    // The child windows the menus open; each exists at most once.
    enum class Child {
        ClientLog,
        ConnectionStatus,
        ErrorLog,
        NmxLog,
        ConductorSettings,
        NetworkSettings,
        NmxSettings,
        About,
        Services,
    };
    static constexpr int kChildKinds = 9;

    // Shows nothing by itself: the program calls show(), the window then opens maximised.
    MDIMain(Server::VelmarServer& server, MessageBoxPrompter& prompter, QWidget* parent = nullptr);

    // Shows the child (the one already open, or a new one) and gives it the focus. Returns its
    // widget, or nullptr for a window this build does not have.
    QWidget* OpenChild(Child which);
    // The child's widget while it is open, otherwise nullptr.
    QWidget* OpenedChild(Child which) const;

    // The program the log viewers hand a log file to; the desktop's text-file opener unless
    // replaced. Applies to viewers opened afterwards.
    void SetFileOpener(Logs::FileOpener opener) { opener_ = std::move(opener); }

    QMdiArea* Area() const { return area_; }
    QAction* RefreshNmxItem(int unit) const { return refreshNmx_.at(unit); }
    QAction* RefreshConductorItem(int unit) const { return refreshConductor_.at(unit); }

  signals:
    // Refresh > NMX > unit and Refresh > Conductor > unit were chosen; the core asks and
    // refreshes.
    void RefreshNmxRequested(int unit);
    void RefreshConductorRequested(int unit);
    // "Store As Default" of the unit's tab in the NMX Settings window was pressed.
    void StoreNmxDefaultRequested(int unit);

  protected:
    // Every close request (close box, File > Exit, the session ending) asks the core first.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildStatusStrip(QWidget* strip);
    void BuildMenus();
    void ShowStatus();
    void ShowRefreshCaptions();
    QWidget* CreateChild(Child which);
    void SaveSettings();

    Server::VelmarServer& server_;
    Logs::FileOpener opener_;
    QMdiArea* area_ = nullptr;
    QLabel* lblDate = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblSDate = nullptr;
    QLabel* lblCon = nullptr;
    std::array<QAction*, Settings::kUnits + 1> refreshNmx_{};        // 1..kUnits
    std::array<QAction*, Settings::kUnits + 1> refreshConductor_{};  // 1..kUnits
    std::array<QPointer<QMdiSubWindow>, kChildKinds> children_{};
};

}  // namespace App
