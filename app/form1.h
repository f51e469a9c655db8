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
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // workDir holds the settings file; the window does FormCreate while it is constructed.
    // `gate` is the one every programming cycle on `com` holds.
    TForm1(Rscom& com, CycleGate& gate, const QString& workDir, QWidget* parent = nullptr);
    ~TForm1() override;

    // Opens ComPortNumber at 9600 baud and marks it in the menu; 1 when it opened.
    int SelectPort();
    // The nine port items (Com11Click for COM1 up to COM91Click for COM9) share this.
    void ComItemClick(int n);
    void beenden1Click();
    void ber1Click();
    void TabControl1Change(int index);
    void Timer1Timer();
    void Timer2Timer();

    int ComPortNumber = 0;

    QTabBar* TabControl1;
    QFrame* PanelStart;
    QLabel* Image1;
    UploadPanel* PanelUpload;
    FusesPanel* PanelProgram;
    PortsPanel* PanelPorts;
    TerminalPanel* PanelTerminal;
    InterfacePanel* PanelInterface;
    ScopePanel* PanelOszi;
    QTimer* Timer1;
    QTimer* Timer2;
    QAction* beenden1;
    QAction* ber1;
    std::array<QAction*, 9> ComItems {}; // Com11, COM21 ... COM91

    // Adds "Virtuelles Kit ..." below the port items; it opens the window that shows the kit.
    void attachVirtualKit(Station& station);
    QAction* VirtualKitItem = nullptr;
    KitWindow* VirtualKitWindow = nullptr;
    // "Serieller Monitor ..." in the COM menu and on the Terminal tab: made on first use.
    void openSerialMonitor();
    QAction* SerialMonitorItem = nullptr;
    monitor::MonitorWindow* SerialMonitor = nullptr;

    // Reports a file-system error: a message box unless a test replaces it.
    std::function<void(const QString&)> reportError;
    // The settings and chip files that were there at start but are not used, each with why
    // and what is used instead; empty when all was fine. Shown once through reportStartup
    // when the event loop first runs, after the window and the virtual kit are up.
    QString startupReport() const;
    std::function<void(const QString&)> reportStartup;
    // A file the virtual kit keeps could not be written. Shown through reportError once the
    // programming cycle that wrote it has ended, so no dialog opens in the middle of one.
    void reportStorageError(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose

private:
    void FormCreate();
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
    QMenu* comMenu_ = nullptr;
    QString workDir_;
    Isp isp_;
    CycleGate& gate_;
    // The timers that ran when the programming cycle began, to run again at its end.
    bool timer1Before_ = false;
    bool timer2Before_ = false;
    QStringList pendingReports_;
    QStringList startupFindings_;
    bool settingsErrorShown_ = false;
};

} // namespace korvalin
