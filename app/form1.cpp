#include "app/form1.h"

#include "app/kitwindow.h"
#include "app/optionsfile.h"
#include "app/settings.h"
#include "app/startpicture.h"
#include "app/windowplace.h"
#include "firmware/interfacepanel.h"
#include "firmware/scopepanel.h"
#include "isp/fusespanel.h"
#include "isp/portspanel.h"
#include "serial/rscom.h"
#include "terminal/terminalpanel.h"
#include "upload/uploadpanel.h"
#include "virtualkit/chip.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTabBar>
#include <QTimer>

#include <utility>

namespace korvalin {

namespace {

constexpr const char* AutoUploadKey = "AutoUpload";
constexpr int TitleBarGuess = 30;

std::filesystem::path inDir(const QString& dir, const char* name)
{
    return std::filesystem::path(QDir(dir).filePath(QString::fromLatin1(name)).toStdString());
}

} // namespace

TForm1::TForm1(Rscom& com, const QString& workDir, QWidget* parent)
    : QMainWindow(parent)
    , com_(com)
    , workDir_(workDir)
    , isp_(com)
{
    setWindowTitle(QStringLiteral("Korvalin - ATtiny85 "));

    auto* client = new QWidget(this);
    client->setFixedSize(490, 361);
    setCentralWidget(client);

    // The tab control covers the client area; its panels are placed on it directly, at fixed
    // positions, the way the window was laid out.
    auto* tabArea = new QWidget(client);
    tabArea->setGeometry(0, 0, 497, 377);
    TabControl1 = new QTabBar(tabArea);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    TabControl1->setGeometry(0, 0, 497, 22);
    TabControl1->setExpanding(false);
    for (const char* caption : {"Start", "Upload", "Fuses", "Ports", "Terminal", "Interface", "Scope"})
        TabControl1->addTab(QString::fromLatin1(caption));

    PanelStart = new QFrame(tabArea);
    PanelStart->setGeometry(0, 24, 481, 345);
    Image1 = new QLabel(PanelStart);
    Image1->setGeometry(32, 16, 433, 329);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap::fromImage(DrawStartPicture()));
    PanelUpload = new UploadPanel(com_, isp_, gate_, tabArea);
    PanelProgram = new FusesPanel(com_, isp_, gate_, tabArea);
    PanelPorts = new PortsPanel(com_, gate_, tabArea);
    PanelTerminal = new TerminalPanel(com_, gate_, tabArea);
    PanelInterface = new InterfacePanel(com_, tabArea);
    PanelOszi = new ScopePanel(com_, tabArea);

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);

    // "Load Hex" and "Reload" take the lines over from the receive timer and the Ports tab.
    PanelUpload->upload().hooks.stopReceiveTimer = [this] { Timer1->stop(); };
    PanelUpload->upload().hooks.uncheckPortsBoxes = [this] {
        PanelPorts->CheckBoxDTR->setChecked(false);
        PanelPorts->CheckBoxTXD->setChecked(false);
    };

    auto* datei = menuBar()->addMenu(QStringLiteral("Datei"));
    beenden1 = datei->addAction(QStringLiteral("Beenden"));
    connect(beenden1, &QAction::triggered, this, &TForm1::beenden1Click);
    auto* comMenu = menuBar()->addMenu(QStringLiteral("COM"));
    comMenu_ = comMenu;
    comMenu->setToolTipsVisible(true);
    for (int n = 1; n <= 9; ++n) {
        auto* item = comMenu->addAction(QStringLiteral("COM%1:").arg(n));
        item->setObjectName(n == 1 ? QStringLiteral("Com11") : QStringLiteral("COM%1").arg(n) + QLatin1Char('1'));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, n] { ComItemClick(n); });
        ComItems[static_cast<std::size_t>(n - 1)] = item;
    }
    // F5 reloads from any tab: edit, compile, F5, and the Terminal still shows.
    auto* reload = new QAction(QStringLiteral("Reload"), this);
    reload->setShortcut(QKeySequence(Qt::Key_F5));
    addAction(reload);
    connect(
        reload, &QAction::triggered, this, [this] { PanelUpload->reloadFromAnywhere(QStringLiteral("neu geladen")); });

    auto* hilfe = menuBar()->addMenu(QStringLiteral("Hilfe"));
    ber1 = hilfe->addAction(QStringLiteral("über..."));
    connect(ber1, &QAction::triggered, this, &TForm1::ber1Click);

    gate_.onChange([this](bool busy) { cycleChanged(busy); });
    com_.onHangUp = [this] { portHungUp(); };

    // The Terminal's speed box reopens the chosen port: the menu marks it only if it is open.
    PanelTerminal->portNumber = [this] { return ComPortNumber; };
    connect(PanelTerminal, &TerminalPanel::portReopened, this, [this](int opened) {
        showPortState(opened != 0);
        Timer1->start();
    });

    reportError = [this](const QString& text) { QMessageBox::critical(this, windowTitle(), text); };
    reportStartup = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    QTimer::singleShot(0, this, [this] {
        if (const QString report = startupReport(); !report.isEmpty() && reportStartup)
            reportStartup(report);
    });

    FormCreate();

    connect(TabControl1, &QTabBar::currentChanged, this, &TForm1::TabControl1Change);
    setFixedSize(490, 361 + menuBar()->sizeHint().height());
    // Centred, whatever the screen: the frame is not known before the first show, so the
    // title bar's height is guessed.
    if (const QScreen* shown = screen())
        move(MainWindowPlace(size() + QSize(0, TitleBarGuess), shown->availableGeometry()));
}

TForm1::~TForm1()
{
    com_.onHangUp = nullptr;
}

void TForm1::cycleChanged(bool busy)
{
    // A programming cycle owns the lines and lets the window handle its messages at its
    // pause points. A byte written then adds SCK edges in the middle of an instruction, so
    // nothing that writes a byte or moves a line may act until the cycle ends: no port
    // choice, no tab switch (entering "Interface" writes registers and starts Timer2), no
    // control of the firmware tabs, no timer.
    for (auto* item : ComItems)
        item->setEnabled(!busy);
    TabControl1->setEnabled(!busy);
    PanelInterface->setEnabled(!busy);
    PanelOszi->setEnabled(!busy);
    if (busy) {
        timer1Before_ = Timer1->isActive();
        timer2Before_ = Timer2->isActive();
        Timer1->stop();
        Timer2->stop();
        return;
    }
    if (timer1Before_)
        Timer1->start();
    if (timer2Before_)
        Timer2->start();
    showPendingReports();
}

void TForm1::reportStorageError(const QString& text)
{
    pendingReports_ << text;
    if (!gate_.busy())
        showPendingReports();
}

QString TForm1::startupReport() const
{
    if (startupFindings_.isEmpty())
        return {};
    return QStringLiteral("Beim Start wurden Dateien nicht verwendet:\n") + startupFindings_.join(QLatin1Char('\n'));
}

void TForm1::showPendingReports()
{
    for (const auto& text : std::exchange(pendingReports_, {}))
        reportError(text);
}

void TForm1::FormCreate()
{
    // Step 1, the fuse start values, belongs to the Fuses tab's own construction.
    std::string finding;
    ComPortNumber = ReadPortNumber(inDir(workDir_, SettingsFileName), &finding);
    if (!finding.empty())
        startupFindings_ << QString::fromStdString(finding);
    {
        // Selecting from code must not reopen the port: only the user's choice does.
        const QSignalBlocker quiet(PanelTerminal->BaudSel);
        PanelTerminal->BaudSel->setCurrentIndex(5);
    }
    SelectPort();
    com_.clockStart();
    const auto options = inDir(workDir_, OptionsFileName);
    PanelUpload->AutoBox->setChecked(ReadOption(options, AutoUploadKey) == "1");
    connect(PanelUpload->AutoBox, &QCheckBox::toggled, this, [this, options](bool on) {
        if (const std::string error = WriteOption(options, AutoUploadKey, on ? "1" : "0"); !error.empty())
            reportError(
                QStringLiteral("Die Einstellung konnte nicht gespeichert werden.\n") + QString::fromStdString(error));
    });
    for (auto* panel : panels()) {
        panel->setFrameShape(QFrame::NoFrame);
        panel->setVisible(panel == PanelStart);
    }
}

QList<QFrame*> TForm1::panels() const
{
    return {PanelStart, PanelUpload, PanelProgram, PanelPorts, PanelTerminal, PanelInterface, PanelOszi};
}

int TForm1::SelectPort()
{
    com_.portClose();
    for (auto* item : ComItems)
        item->setChecked(false);
    int opened = 0;
    if (ComPortNumber >= 1 && ComPortNumber <= 9)
        opened = com_.portOpen(QStringLiteral("COM%1:9600,N,8,1").arg(ComPortNumber).toStdString());
    showPortState(opened != 0);
    com_.portSetTimeouts(300);
    com_.setRts(0);
    return opened;
}

void TForm1::showPortState(bool opened)
{
    for (int n = 1; n <= 9; ++n)
        ComItems[static_cast<std::size_t>(n - 1)]->setChecked(opened && n == ComPortNumber);
    const bool chosen = ComPortNumber >= 1 && ComPortNumber <= 9;
    if (opened || !chosen)
        updatePortToolTips(0, {});
    else
        updatePortToolTips(
            ComPortNumber, QStringLiteral("nicht geöffnet: ") + QString::fromStdString(com_.lastOpenError()));
}

void TForm1::portHungUp()
{
    // The handle stays until another port is chosen; its reads fail at once meanwhile.
    for (auto* item : ComItems)
        item->setChecked(false);
    updatePortToolTips(ComPortNumber, QStringLiteral("Gerät getrennt"));
}

void TForm1::updatePortToolTips(int port, const QString& reason)
{
    for (int n = 1; n <= 9; ++n) {
        const auto target = com_.portTable().target("COM" + std::to_string(n));
        const bool virtualKit = target && *target == PortTable::Virtual;
        QString tip = !target ? QStringLiteral("kein Gerät zugeordnet")
            : virtualKit      ? QStringLiteral("virtuelles Kit")
                              : QString::fromStdString(*target);
        // The kit inside the program is the one port a learner without a kit can choose.
        ComItems[static_cast<std::size_t>(n - 1)]->setText(
            QStringLiteral("COM%1:").arg(n) + (virtualKit ? QStringLiteral(" (virtuelles Kit)") : QString()));
        if (n == port)
            tip += QLatin1Char('\n') + reason;
        for (const auto& problem : com_.portTable().problemsFor(n))
            tip += QLatin1Char('\n') + QString::fromStdString(problem);
        ComItems[static_cast<std::size_t>(n - 1)]->setToolTip(tip);
    }
}

void TForm1::attachVirtualKit(VirtualKit& kit, VirtualChip& chip)
{
    if (VirtualKitWindow)
        return;
    VirtualKitWindow = new KitWindow(kit, chip, gate_, this);
    for (const auto& finding : chip.startupFindings())
        startupFindings_ << QString::fromStdString(finding);
    comMenu_->addSeparator();
    VirtualKitItem = comMenu_->addAction(QStringLiteral("Virtuelles Kit ..."));
    VirtualKitItem->setObjectName(QStringLiteral("VirtuellesKit1"));
    connect(VirtualKitItem, &QAction::triggered, VirtualKitWindow, &KitWindow::showAndRaise);
}

void TForm1::ComItemClick(int n)
{
    ComPortNumber = n;
    if (SelectPort() == 0)
        ComPortNumber = 0;
}

bool TForm1::writeSettings()
{
    std::string error;
    if (WritePortNumber(inDir(workDir_, SettingsFileName), ComPortNumber, error) != SettingsWrite::WriteFailed)
        return true;
    // "Beenden" writes twice: one message is enough. The window closes all the same, or a
    // full disk would keep the program from ending at all.
    if (!std::exchange(settingsErrorShown_, true))
        reportError(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden; nur sie gehen verloren.\n")
            + QString::fromStdString(error));
    return false;
}

void TForm1::beenden1Click()
{
    writeSettings();
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    writeSettings();
    event->accept();
}

void TForm1::ber1Click()
{
    // Plain: no icon, one line of credit, OK.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("über..."), AboutText, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::TabControl1Change(int index)
{
    const auto all = panels();
    for (int i = 0; i < all.size(); ++i)
        all[i]->setVisible(i == index);
    // Timer1 drains the line for the Terminal and watches CTS for Ports; Timer2 polls the
    // firmware. No tab lets both read the line at once.
    if (index == 3 || index == 4)
        Timer1->start();
    else
        Timer1->stop();
    if (index == 5)
        Timer2->start();
    else
        Timer2->stop();

    switch (index) {
    case 4:
        PanelTerminal->ClearClick();
        Timer1->start();
        com_.portPurge();
        Timer2->stop();
        break;
    case 5:
        Timer1->stop();
        com_.portPurge();
        PanelInterface->uncheckRegisterBoxes();
        Timer2->start();
        break;
    case 6:
        QCoreApplication::processEvents(); // so the newly shown panel is painted first
        PanelOszi->clearPlot();
        Timer1->stop();
        Timer2->stop();
        break;
    default: break;
    }
}

void TForm1::Timer1Timer()
{
    PanelTerminal->receive();
    PanelTerminal->CTSin->setChecked(com_.cts() == 1);
    PanelPorts->CheckBoxCTS->setChecked(com_.cts() == 0); // checked is PB1 high
}

void TForm1::Timer2Timer()
{
    PanelInterface->Timer2Timer();
}

} // namespace korvalin
