#pragma once

#include "isp/cyclegate.h"
#include "isp/isp.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <functional>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTabBar;
class QTimer;

namespace korvalin {

// The About box's one line: program, publisher, year, author.
inline const QString AboutText
    = QStringLiteral("Korvalin " KORVALIN_VERSION ", herausgegeben vom Korvalin-Projekt, 2026, "
                     "geschrieben von den Korvalin-Entwicklern");

class FusesPanel;
class InterfacePanel;
class KitWindow;
namespace monitor {
class MonitorWindow;
}
class PortsPanel;
class Rscom;
class ScopePanel;
class Station;
class TerminalPanel;
class UploadPanel;

// The main window: owns every control and every piece of state but the port and the clock.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The tabs in the order of the tab bar.
    enum class Tab { Start, Upload, Fuses, Ports, Terminal, Interface, Scope };

    // workDir holds the settings file, read while the window is constructed. `gate` is the
    // one every programming cycle on `com` holds.
    MainWindow(Rscom& com, CycleGate& gate, const QString& workDir, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens portNumber at 9600 baud and marks it in the menu; true when it opened.
    bool selectPort();
    // The nine port items, COM1 to COM9, share this.
    void choosePort(int n);
    void quit();
    void showAbout();
    // Shows the tab's panel and does what entering it does; the tab bar's change calls it too.
    void showTab(Tab tab);
    Tab currentTab() const;
    // One tick of receivePoll: the Terminal's received bytes and CTS on both tabs that show it.
    void pollReceived();
    // One tick of firmwarePoll: the "Interface" tab's reading of the kit firmware.
    void pollFirmware();

    int portNumber = 0;

    QTabBar* tabs;
    QFrame* startPanel;
    QLabel* startPicture;
    UploadPanel* uploadPanel;
    FusesPanel* fusesPanel;
    PortsPanel* portsPanel;
    TerminalPanel* terminalPanel;
    InterfacePanel* interfacePanel;
    ScopePanel* scopePanel;
    // Runs on "Ports" and "Terminal"; firmwarePoll on "Interface"; neither while a cycle runs.
    QTimer* receivePoll;
    QTimer* firmwarePoll;
    QAction* quitItem;
    QAction* aboutItem;
    std::array<QAction*, 9> portItems {}; // COM1 to COM9

    // Adds "Virtuelles Kit ..." below the port items; it opens the window that shows the kit.
    void attachVirtualKit(Station& station);
    QAction* virtualKitItem = nullptr;
    KitWindow* virtualKitWindow = nullptr;
    // "Serieller Monitor ..." in the COM menu and on the Terminal tab: made on first use.
    void openSerialMonitor();
    QAction* serialMonitorItem = nullptr;
    monitor::MonitorWindow* serialMonitor = nullptr;

    // Reports a file-system error: a message box unless a test replaces it.
    std::function<void(const QString&)> reportError;
    // The settings and chip files that were there at start but are not used, each with why
    // and what is used instead; empty when all was fine. Shown once through reportStartup
    // when the event loop first runs, after the window and the virtual kit are up.
    QString startupReport() const;
    std::function<void(const QString&)> reportStartup;
    // A file the virtual kit keeps could not be written. Shown through reportError once the
    // programming cycle that wrote it has ended, so no dialog opens in the middle of one;
    // all of a cycle's in one.
    void reportStorageError(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Reads the saved port and opens it; the Start tab shown.
    void startUp();
    // Starts or stops both polls as the tab shown and the cycle state say.
    void updatePolls();
    bool writeSettings();
    // Check mark on the open port only; tool tips with each item's device and why it failed.
    void showPortState(bool opened);
    // `reason` is added to the tool tip of item `port` (none when 0).
    void updatePortToolTips(int port, const QString& reason);
    void portHungUp();
    void cycleChanged(bool busy);
    void showPendingReports();
    QList<QFrame*> panels() const;

    Rscom& com_;
    QMenu* portMenu_ = nullptr;
    QString workDir_;
    Isp isp_;
    CycleGate& gate_;
    // "Load Hex" took the line from the receive poll; entering a tab gives it back.
    bool receiveTaken_ = false;
    QStringList pendingReports_;
    QStringList startupFindings_;
    bool settingsErrorShown_ = false;
};

} // namespace korvalin
