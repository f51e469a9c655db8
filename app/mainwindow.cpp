#include "app/mainwindow.h"

#include "app/kitwindow.h"
#include "app/settings.h"
#include "app/startpicture.h"
#include "app/windowplace.h"
#include "firmware/interfacepanel.h"
#include "firmware/scopepanel.h"
#include "isp/fusespanel.h"
#include "isp/portspanel.h"
#include "monitor/monitorwindow.h"
#include "serial/rscom.h"
#include "station/station.h"
#include "terminal/terminalpanel.h"
#include "upload/uploadpanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTimer>

#include <utility>

namespace korvalin {

namespace {

constexpr const char* AutoUploadKey = "upload.automatic";
constexpr int TitleBarGuess = 30;

std::filesystem::path inDir(const QString& dir, const char* name)
{
    return std::filesystem::path(QDir(dir).filePath(QString::fromLatin1(name)).toStdString());
}

} // namespace

MainWindow::MainWindow(Rscom& com, CycleGate& gate, const QString& workDir, QWidget* parent)
    : QMainWindow(parent)
    , com_(com)
    , workDir_(workDir)
    , isp_(com)
    , preferences_(inDir(workDir, PreferencesFileName))
    , gate_(gate)
{
    setWindowTitle(QStringLiteral("Korvalin - ATtiny85 "));

    auto* client = new QWidget(this);
    client->setFixedSize(490, 361);
    setCentralWidget(client);

    // The tab control covers the client area; its panels are placed on it directly, at fixed
    // positions, the way the window was laid out.
    auto* tabArea = new QWidget(client);
    tabArea->setGeometry(0, 0, 497, 377);
    tabs = new QTabBar(tabArea);
    tabs->setObjectName(QStringLiteral("tabs"));
    tabs->setGeometry(0, 0, 497, 22);
    tabs->setExpanding(false);
    for (const char* caption : {"Start", "Upload", "Fuses", "Ports", "Terminal", "Interface", "Scope"})
        tabs->addTab(QString::fromLatin1(caption));

    startPanel = new QFrame(tabArea);
    startPanel->setGeometry(0, 24, 481, 345);
    startPicture = new QLabel(startPanel);
    startPicture->setGeometry(32, 16, 433, 329);
    startPicture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    startPicture->setPixmap(QPixmap::fromImage(DrawStartPicture()));
    uploadPanel = new UploadPanel(com_, isp_, gate_, tabArea);
    fusesPanel = new FusesPanel(com_, isp_, gate_, tabArea);
    portsPanel = new PortsPanel(com_, gate_, tabArea);
    terminalPanel = new TerminalPanel(com_, gate_, tabArea);
    interfacePanel = new InterfacePanel(com_, tabArea);
    scopePanel = new ScopePanel(com_, tabArea);

    receivePoll = new QTimer(this);
    receivePoll->setInterval(100);
    firmwarePoll = new QTimer(this);
    firmwarePoll->setInterval(1000);
    connect(receivePoll, &QTimer::timeout, this, &MainWindow::pollReceived);
    connect(firmwarePoll, &QTimer::timeout, this, &MainWindow::pollFirmware);

    // "Load Hex" and "Reload" take the lines over from the receive timer and the Ports tab.
    uploadPanel->upload().hooks.stopReceiveTimer = [this] {
        receiveTaken_ = true;
        updatePolls();
    };
    uploadPanel->upload().hooks.uncheckPortsBoxes = [this] {
        portsPanel->pb0Box->setChecked(false);
        portsPanel->pb2Box->setChecked(false);
    };

    auto* fileMenu = menuBar()->addMenu(QStringLiteral("Datei"));
    quitItem = fileMenu->addAction(QStringLiteral("Beenden"));
    connect(quitItem, &QAction::triggered, this, &MainWindow::quit);
    auto* portMenu = menuBar()->addMenu(QStringLiteral("COM"));
    portMenu_ = portMenu;
    portMenu->setToolTipsVisible(true);
    for (int n = 1; n <= 9; ++n) {
        auto* item = portMenu->addAction(QStringLiteral("COM%1:").arg(n));
        item->setObjectName(n == 1 ? QStringLiteral("Com11") : QStringLiteral("COM%1").arg(n) + QLatin1Char('1'));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, n] { choosePort(n); });
        portItems[static_cast<std::size_t>(n - 1)] = item;
    }
    portMenu_->addSeparator();
    serialMonitorItem = portMenu_->addAction(QStringLiteral("Serieller Monitor ..."));
    serialMonitorItem->setObjectName(QStringLiteral("SeriellerMonitor1"));
    connect(serialMonitorItem, &QAction::triggered, this, &MainWindow::openSerialMonitor);
    connect(terminalPanel->monitorButton, &QPushButton::clicked, this, &MainWindow::openSerialMonitor);
    // F5 reloads from any tab: edit, compile, F5, and the Terminal still shows.
    auto* reloadItem = new QAction(QStringLiteral("Reload"), this);
    reloadItem->setShortcut(QKeySequence(Qt::Key_F5));
    addAction(reloadItem);
    connect(reloadItem, &QAction::triggered, this,
        [this] { uploadPanel->reloadFromAnywhere(QStringLiteral("neu geladen")); });
    auto* helpMenu = menuBar()->addMenu(QStringLiteral("Hilfe"));
    aboutItem = helpMenu->addAction(QStringLiteral("über..."));
    connect(aboutItem, &QAction::triggered, this, &MainWindow::showAbout);

    // The gate outlives the window.
    QPointer<MainWindow> self(this);
    gate_.onChange([self](bool busy) {
        if (self)
            self->cycleChanged(busy);
    });
    connect(uploadPanel->verifyBox, &QCheckBox::toggled, this, &MainWindow::verifyToggled);
    connect(fusesPanel->verifyBox, &QCheckBox::toggled, this, &MainWindow::verifyToggled);
    com_.onHangUp = [this] { portHungUp(); };

    // The Terminal's speed box reopens the chosen port: the menu marks it only if it is open.
    terminalPanel->portNumber = [this] { return portNumber; };
    connect(terminalPanel, &TerminalPanel::portReopened, this, &MainWindow::showPortState);

    reportError = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
    reportStartup = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    QTimer::singleShot(0, this, [this] {
        if (const QString report = startupReport(); !report.isEmpty() && reportStartup)
            reportStartup(report);
    });

    startUp();

    connect(tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(static_cast<Tab>(index)); });
    setFixedSize(490, 361 + menuBar()->sizeHint().height());
    // Centred, whatever the screen: the frame is not known before the first show, so the
    // title bar's height is guessed.
    if (const QScreen* shown = screen())
        move(MainWindowPlace(size() + QSize(0, TitleBarGuess), shown->availableGeometry()));
}

MainWindow::~MainWindow()
{
    com_.onHangUp = nullptr;
}

void MainWindow::cycleChanged(bool busy)
{
    // A programming cycle owns the lines and lets the window handle its messages at its
    // pause points. A byte written then adds SCK edges in the middle of an instruction, so
    // nothing that writes a byte or moves a line may act until the cycle ends: no port
    // choice, no tab switch (entering "Interface" writes registers), no control of the
    // firmware tabs, no poll.
    for (auto* item : portItems)
        item->setEnabled(!busy);
    tabs->setEnabled(!busy);
    interfacePanel->setEnabled(!busy);
    scopePanel->setEnabled(!busy);
    updatePolls();
    if (!busy)
        showPendingReports();
}

void MainWindow::reportStorageError(const QString& text)
{
    pendingReports_ << text;
    if (!gate_.busy())
        showPendingReports();
}

QString MainWindow::startupReport() const
{
    if (startupFindings_.isEmpty())
        return {};
    return QStringLiteral("Beim Start wurden Dateien nicht verwendet:\n") + startupFindings_.join(QLatin1Char('\n'));
}

void MainWindow::showPendingReports()
{
    // An upload saves flash, EEPROM and lock bits: a full disk fails all three in one cycle,
    // and that is one thing to tell.
    if (pendingReports_.isEmpty())
        return;
    reportError(QStringLiteral("Der Chip arbeitet mit dem neuen Inhalt, aber er konnte nicht gespeichert werden:\n")
        + std::exchange(pendingReports_, {}).join(QLatin1Char('\n')));
}

void MainWindow::startUp()
{
    // The fuse start values are set where the Fuses tab is built.
    std::string finding;
    portNumber = ReadPortNumber(inDir(workDir_, SettingsFileName), &finding);
    if (!finding.empty())
        startupFindings_ << QString::fromStdString(finding);
    if (const std::string prefFinding = preferences_.load(); !prefFinding.empty())
        startupFindings_ << QString::fromStdString(prefFinding);
    {
        // Selecting from code must not reopen the port: only the user's choice does.
        const QSignalBlocker quiet(terminalPanel->speedBox);
        terminalPanel->speedBox->setCurrentIndex(5);
    }
    selectPort();
    com_.clockStart();
    uploadPanel->autoUploadBox->setChecked(preferences_.getBool(AutoUploadKey).value_or(false));
    connect(uploadPanel->autoUploadBox, &QCheckBox::toggled, this, [this](bool on) {
        if (const auto written = preferences_.setBool(AutoUploadKey, on);
            written.outcome == WriteResult::Outcome::Failed && reportError)
            reportError(QStringLiteral("Die Einstellung konnte nicht gespeichert werden:\n")
                + QString::fromStdString(written.error));
    });
    for (auto* panel : panels()) {
        panel->setFrameShape(QFrame::NoFrame);
        panel->setVisible(panel == startPanel);
    }
}

QList<QFrame*> MainWindow::panels() const
{
    return {startPanel, uploadPanel, fusesPanel, portsPanel, terminalPanel, interfacePanel, scopePanel};
}

bool MainWindow::selectPort()
{
    com_.portClose();
    for (auto* item : portItems)
        item->setChecked(false);
    bool opened = false;
    if (portNumber >= 1 && portNumber <= 9)
        opened = com_.portOpen(QStringLiteral("COM%1:9600,N,8,1").arg(portNumber).toStdString());
    showPortState(opened);
    com_.portSetTimeouts(300);
    com_.setRts(false);
    return opened;
}

void MainWindow::showPortState(bool opened)
{
    for (int n = 1; n <= 9; ++n)
        portItems[static_cast<std::size_t>(n - 1)]->setChecked(opened && n == portNumber);
    const bool chosen = portNumber >= 1 && portNumber <= 9;
    if (opened || !chosen)
        updatePortToolTips(0, {});
    else
        updatePortToolTips(
            portNumber, QStringLiteral("nicht geöffnet: ") + QString::fromStdString(com_.lastOpenError()));
    showVerifyChoice();
}

std::string MainWindow::verifyKey() const
{
    const auto target = com_.portTable().target("COM" + std::to_string(portNumber));
    return target && *target == PortTable::Virtual ? "verify.virtualKit" : "verify.port";
}

void MainWindow::showVerifyChoice()
{
    const std::string key = verifyKey();
    const bool on = preferences_.getBool(key).value_or(key == "verify.virtualKit");
    for (auto* box : {uploadPanel->verifyBox, fusesPanel->verifyBox}) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
}

void MainWindow::verifyToggled(bool on)
{
    for (auto* box : {uploadPanel->verifyBox, fusesPanel->verifyBox}) {
        const QSignalBlocker quiet(box);
        box->setChecked(on);
    }
    // As with Velotrix.ini, a folder that takes no file is passed over in silence.
    if (const auto written = preferences_.setBool(verifyKey(), on);
        written.outcome == WriteResult::Outcome::Failed && reportError)
        reportError(QStringLiteral("Die Einstellung konnte nicht gespeichert werden:\n")
            + QString::fromStdString(written.error));
}

void MainWindow::portHungUp()
{
    // The handle stays until another port is chosen; its reads fail at once meanwhile.
    for (auto* item : portItems)
        item->setChecked(false);
    updatePortToolTips(portNumber, QStringLiteral("Gerät getrennt"));
}

void MainWindow::updatePortToolTips(int port, const QString& reason)
{
    for (int n = 1; n <= 9; ++n) {
        const auto target = com_.portTable().target("COM" + std::to_string(n));
        const bool virtualKit = target && *target == PortTable::Virtual;
        QString tip = !target ? QStringLiteral("kein Gerät zugeordnet")
            : virtualKit      ? QStringLiteral("virtuelles Kit")
                              : QString::fromStdString(*target);
        // The kit inside the program is the one port a learner without a kit can choose.
        portItems[static_cast<std::size_t>(n - 1)]->setText(
            QStringLiteral("COM%1:").arg(n) + (virtualKit ? QStringLiteral(" (virtuelles Kit)") : QString()));
        if (n == port)
            tip += QLatin1Char('\n') + reason;
        for (const auto& problem : com_.portTable().problemsFor(n))
            tip += QLatin1Char('\n') + QString::fromStdString(problem);
        portItems[static_cast<std::size_t>(n - 1)]->setToolTip(tip);
    }
}

void MainWindow::attachVirtualKit(Station& station)
{
    if (virtualKitWindow)
        return;
    virtualKitWindow = new KitWindow(station, this);
    for (const auto& finding : station.chip().startupFindings())
        startupFindings_ << QString::fromStdString(finding);
    portMenu_->addSeparator();
    virtualKitItem = portMenu_->addAction(QStringLiteral("Virtuelles Kit ..."));
    virtualKitItem->setObjectName(QStringLiteral("VirtuellesKit1"));
    connect(virtualKitItem, &QAction::triggered, virtualKitWindow, &KitWindow::showAndRaise);
}

void MainWindow::openSerialMonitor()
{
    if (!serialMonitor) {
        serialMonitor = new monitor::MonitorWindow(com_, this);
        // The Terminal and the firmware tabs read the port on their polls, a programming
        // cycle owns the line: the monitor then watches what they read instead of taking it.
        serialMonitor->otherReader
            = [this] { return receivePoll->isActive() || firmwarePoll->isActive() || gate_.busy(); };
    }
    serialMonitor->showAndRaise();
}

void MainWindow::choosePort(int n)
{
    portNumber = n;
    if (!selectPort())
        portNumber = 0;
}

bool MainWindow::writeSettings()
{
    std::string error;
    if (WritePortNumber(inDir(workDir_, SettingsFileName), portNumber, error) != SettingsWrite::WriteFailed)
        return true;
    // "Beenden" writes twice: one message is enough. The window closes all the same, or a
    // full disk would keep the program from ending at all.
    if (!std::exchange(settingsErrorShown_, true))
        reportError(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden; nur sie gehen verloren.\n")
            + QString::fromStdString(error));
    return false;
}

void MainWindow::quit()
{
    writeSettings();
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    writeSettings();
    event->accept();
}

void MainWindow::showAbout()
{
    // Plain: no icon, one line of credit, OK.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("über..."), AboutText, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::showTab(Tab tab)
{
    const int index = static_cast<int>(tab);
    {
        const QSignalBlocker quiet(tabs);
        tabs->setCurrentIndex(index);
    }
    const auto all = panels();
    for (int i = 0; i < all.size(); ++i)
        all[i]->setVisible(i == index);
    receiveTaken_ = false;
    updatePolls();

    switch (tab) {
    case Tab::Terminal:
        terminalPanel->clearMemos();
        com_.portPurge();
        break;
    case Tab::Interface:
        com_.portPurge();
        interfacePanel->uncheckRegisterBoxes();
        break;
    case Tab::Scope:
        QCoreApplication::processEvents(); // so the newly shown panel is painted first
        scopePanel->clearPlot();
        break;
    default: break;
    }
}

MainWindow::Tab MainWindow::currentTab() const
{
    return static_cast<Tab>(tabs->currentIndex());
}

void MainWindow::updatePolls()
{
    // The receive poll drains the line for "Terminal" and watches CTS for "Ports"; the
    // firmware poll asks the kit firmware for "Interface". No tab lets both read the line,
    // and a programming cycle lets neither touch it.
    const Tab tab = currentTab();
    const bool free = !gate_.busy();
    const bool receive = free && !receiveTaken_ && (tab == Tab::Ports || tab == Tab::Terminal);
    const bool firmware = free && tab == Tab::Interface;
    for (auto [timer, on] : {std::pair {receivePoll, receive}, std::pair {firmwarePoll, firmware}}) {
        if (!on)
            timer->stop();
        else if (!timer->isActive())
            timer->start();
    }
}

void MainWindow::pollReceived()
{
    terminalPanel->receive();
    terminalPanel->ctsBox->setChecked(com_.cts());
    portsPanel->pb1Box->setChecked(!com_.cts()); // checked is PB1 high
}

void MainWindow::pollFirmware()
{
    interfacePanel->poll();
}

} // namespace korvalin
