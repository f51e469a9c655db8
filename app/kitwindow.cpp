#include "app/kitwindow.h"

#include "virtualkit/kitstatetext.h"
#include "app/logicwindow.h"
#include "app/windowplace.h"

#include "gdbserver/gdbtransport.h"
#include "isp/cyclecontrols.h"
#include "isp/cyclegate.h"
#include "serial/adaptermodel.h"
#include "station/station.h"
#include "virtualkit/chip.h"
#include "virtualkit/debugport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvalin {

namespace {

// The DIP-8 as the start picture names it: pin 1 top left, pin 8 top right.
struct PinSpot {
    const char* name;
    int port; // PB0..PB5, or -1 for the supply pins
    bool showsVolts;
};
constexpr PinSpot LeftPins[4] = {{"1 RESET", 5, false}, {"2 PB3", 3, true}, {"3 PB4", 4, true}, {"4 GND", -1, false}};
constexpr PinSpot RightPins[4]
    = {{"VCC 8", -1, false}, {"SCK PB2 7", 2, false}, {"MISO PB1 6", 1, false}, {"MOSI PB0 5", 0, true}};

QColor lampColour(double glow)
{
    // Dark red to bright red: what an LED behind a resistor looks like at its duty.
    const QColor off(70, 25, 20);
    const QColor on(255, 70, 40);
    const auto mix = [glow](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * glow)); };
    return {mix(off.red(), on.red()), mix(off.green(), on.green()), mix(off.blue(), on.blue())};
}

} // namespace

// The chip with a lamp at every port pin and the voltages on PB0, PB3 and PB4.
class ChipView final : public QWidget {
public:
    explicit ChipView(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(390, 190);
    }
    void show(const KitMonitor::Frame& f)
    {
        frame_ = f;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(250, 250, 245));
        const QRect body(120, 12, 150, 170);
        p.setPen(Qt::black);
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(body);
        p.setBrush(QColor(250, 250, 245));
        p.drawChord(QRect(body.center().x() - 8, body.top() - 8, 16, 16), 180 * 16, 180 * 16);
        p.setPen(Qt::white);
        p.drawText(
            QRect(body.left(), body.bottom() - 18, body.width(), 14), Qt::AlignHCenter, QStringLiteral("ATtiny85"));

        const QLocale locale;
        const double volts[6] = {frame_.pb0Volts, 0, 0, frame_.pb3Volts, frame_.pb4Volts, 0};
        for (int row = 0; row < 4; ++row) {
            const int y = body.top() + 25 + row * 36;
            for (const bool left : {true, false}) {
                const PinSpot& pin = left ? LeftPins[row] : RightPins[row];
                const int edge = left ? body.left() : body.right();
                const int dir = left ? -1 : 1;
                p.setPen(Qt::white);
                p.drawText(left ? QRect(body.left() + 5, y - 7, 80, 14) : QRect(body.right() - 85, y - 7, 80, 14),
                    (left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, QString::fromLatin1(pin.name));
                p.setPen(QPen(QColor(160, 160, 160), 4));
                p.drawLine(edge + dir, y, edge + dir * 12, y);
                if (pin.port < 0)
                    continue;
                const auto& lamp = frame_.lamps[static_cast<std::size_t>(pin.port)];
                const QPoint centre(edge + dir * 24, y);
                p.setPen(QPen(QColor(90, 90, 90), 1.5));
                // Hollow: an input that nothing drives has no level to show.
                p.setBrush(lamp.hollow ? QBrush(Qt::white) : QBrush(lampColour(lamp.glow)));
                p.drawEllipse(centre, 8, 8);
                if (!pin.showsVolts)
                    continue;
                p.setPen(Qt::black);
                const QRect text = left ? QRect(0, y - 7, centre.x() - 12, 14) : QRect(centre.x() + 12, y - 7, 80, 14);
                p.drawText(text, (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                    PinVoltsText(volts[pin.port], frame_.averaged[static_cast<std::size_t>(pin.port)], locale));
            }
        }
    }

private:
    KitMonitor::Frame frame_;
};

KitWindow::KitWindow(Station& station, QWidget* parent)
    : QDialog(parent)
    , chip_(station.chip())
    , monitor_(station.kit(), station.chip())
    , gate_(station.gate())
    , adapter_(station.adapter())
{
    setWindowTitle(QStringLiteral("Virtuelles Kit"));
    setAccessibleName(windowTitle());
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    Chip = new ChipView(this);
    layout->addWidget(Chip, 0, Qt::AlignHCenter);
    StateLabel = new QLabel(this);
    layout->addWidget(StateLabel);
    UnmodelledLabel = new QLabel(this);
    UnmodelledLabel->hide();
    layout->addWidget(UnmodelledLabel);
    TrafficLabel = new QLabel(this);
    layout->addWidget(TrafficLabel);

    auto* potRow = new QHBoxLayout;
    potRow->addWidget(new QLabel(QStringLiteral("Poti (PB3):"), this));
    PotSlider = new QSlider(Qt::Horizontal, this);
    PotSlider->setRange(0, 500);
    PotSlider->setPageStep(50);
    potRow->addWidget(PotSlider, 1);
    PotLabel = new QLabel(this);
    PotLabel->setMinimumWidth(45);
    potRow->addWidget(PotLabel);
    PotSweep = new QCheckBox(QStringLiteral("dreht sich selbst"), this);
    PotSweep->setChecked(true);
    potRow->addWidget(PotSweep);
    layout->addLayout(potRow);

    auto* buttons = new QHBoxLayout;
    ResetButton = new QPushButton(QStringLiteral("Reset"), this);
    NewChipButton = new QPushButton(QStringLiteral("Neuer Chip"), this);
    buttons->addWidget(ResetButton);
    buttons->addWidget(NewChipButton);
    buttons->addStretch(1);
    LogicButton = new QPushButton(QStringLiteral("Logikanalysator ..."), this);
    buttons->addWidget(LogicButton);
    Logic = new LogicWindow(station.recorder(), this);
    connect(LogicButton, &QPushButton::clicked, Logic, &LogicWindow::showAndRaise);
    layout->addLayout(buttons);

    auto* adapterRow = new QHBoxLayout;
    adapterRow->addWidget(new QLabel(QStringLiteral("Anschluss:"), this));
    AdapterBox = new QComboBox(this);
    for (const char* name : AdapterModelNames)
        AdapterBox->addItem(QString::fromUtf8(name));
    AdapterBox->setCurrentIndex(static_cast<int>(adapter_.model));
    adapterRow->addWidget(AdapterBox);
    adapterRow->addStretch(1);
    layout->addLayout(adapterRow);
    connect(AdapterBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            adapter_.model = static_cast<AdapterModel>(index);
    });

    auto* gdbRow = new QHBoxLayout;
    GdbCheck = new QCheckBox(QStringLiteral("avr-gdb an Port"), this);
    GdbPort = new QSpinBox(this);
    GdbPort->setRange(1, 65535);
    GdbPort->setValue(GdbServer::DefaultPort);
    gdbRow->addWidget(GdbCheck);
    gdbRow->addWidget(GdbPort);
    gdbRow->addStretch(1);
    layout->addLayout(gdbRow);
    Gdb = &station.gdb();
    showGdbState(); // the server may have started with the program
    connect(GdbCheck, &QCheckBox::toggled, this, &KitWindow::gdbToggled);
    connect(Gdb, &GdbServer::stateChanged, this, [this] {
        showGdbState();
        if (isVisible())
            refresh();
    });
    layout->setSizeConstraint(QLayout::SetFixedSize);

    RefreshTimer = new QTimer(this);
    RefreshTimer->setInterval(FrameMs);
    connect(RefreshTimer, &QTimer::timeout, this, &KitWindow::refresh);
    connect(PotSlider, &QSlider::valueChanged, this, &KitWindow::potMoved);
    connect(PotSweep, &QCheckBox::toggled, this, &KitWindow::sweepToggled);
    // RESET stays low for as long as the button is held, as on the board.
    connect(ResetButton, &QPushButton::pressed, this, [this] { monitor_.pressReset(true); });
    connect(ResetButton, &QPushButton::released, this, [this] { monitor_.pressReset(false); });
    connect(NewChipButton, &QPushButton::clicked, this, &KitWindow::newChipClick);

    chooseNewChip = [this] {
        if (!chip_.newChipsProgrammed())
            return QMessageBox::question(this, windowTitle(),
                       QStringLiteral("Einen neuen, leeren ATtiny85 einsetzen?\n"
                                      "Programm, EEPROM und Fuses des jetzigen Chips gehen verloren."))
                    == QMessageBox::Yes
                ? NewChip::Blank
                : NewChip::Keep;
        QMessageBox box(QMessageBox::Question, windowTitle(),
            QStringLiteral("Einen neuen ATtiny85 einsetzen?\n"
                           "Programm, EEPROM und Fuses des jetzigen Chips gehen verloren.\n\n"
                           "Soll der neue Chip die Kit-Firmware haben (für \"Interface\" und \"Scope\") "
                           "oder leer sein?"),
            QMessageBox::NoButton, this);
        auto* firmware = box.addButton(QStringLiteral("Mit Kit-Firmware"), QMessageBox::YesRole);
        auto* blank = box.addButton(QStringLiteral("Leer"), QMessageBox::NoRole);
        box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        box.setDefaultButton(firmware);
        box.exec();
        return box.clickedButton() == firmware ? NewChip::WithFirmware
            : box.clickedButton() == blank     ? NewChip::Blank
                                               : NewChip::Keep;
    };
    reportError = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };

    // A programming cycle owns RESET and the thread: no reset, no new chip, no frames then.
    DisableDuringCycles(gate_, {ResetButton, NewChipButton});
    QPointer<KitWindow> self(this);
    gate_.onChange([self](bool) {
        if (self)
            self->updateRunning();
    });
    // During a cycle the frames stop; where the cycle shows its progress the window shows the
    // chip too, "Programmiermodus" and the page written, painted at once: the cycle's next
    // timed step follows without the event loop.
    gate_.onProgress([self] {
        if (self && self->isVisible()) {
            self->showFrame(self->monitor_.frame());
            self->repaint();
        }
    });
}

KitWindow::~KitWindow() = default;

void KitWindow::showGdbState()
{
    const bool on = Gdb->listening();
    if (on)
        GdbPort->setValue(Gdb->port());
    GdbPort->setEnabled(!on);
    const QSignalBlocker quiet(GdbCheck);
    GdbCheck->setChecked(on);
}

bool KitWindow::startGdb(int port)
{
    GdbPort->setValue(port);
    GdbCheck->setChecked(true);
    return Gdb->listening();
}

void KitWindow::gdbToggled(bool on)
{
    GdbPort->setEnabled(!on);
    if (!on) {
        Gdb->stop();
        return;
    }
    QString error;
    if (!Gdb->start(GdbPort->value(), &error)) {
        // Nothing else changes: the box goes back off.
        {
            const QSignalBlocker quiet(GdbCheck);
            GdbCheck->setChecked(false);
        }
        GdbPort->setEnabled(true);
        reportError(error);
    }
}

void KitWindow::showAndRaise()
{
    if (!placed_ && parentWidget()) {
        // Beside the main window the first time, not on top of it, unless the screen is too
        // small: then over it rather than half off the screen. The frame is not known before
        // the first show; the main window's is the best guess.
        placed_ = true;
        const QWidget* main = parentWidget()->window();
        const QSize frame = main->frameGeometry().size() - main->geometry().size();
        const QScreen* screen = main->screen();
        // The tabs are the main window's top strip: as wide as the tab bar's tabs, if it has one.
        QRect tabs;
        if (const auto* bar = main->findChild<QTabBar*>(); bar && bar->count() > 0)
            tabs = QRect(bar->mapToGlobal(bar->tabRect(0).topLeft()),
                bar->mapToGlobal(bar->tabRect(bar->count() - 1).bottomRight()));
        if (screen)
            move(KitWindowPlace(main->frameGeometry(), sizeHint() + frame, screen->availableGeometry(), tabs));
    }
    show();
    raise();
    activateWindow();
}

void KitWindow::showEvent(QShowEvent* event)
{
    // A dialog lets Enter press a button; here every button acts only when clicked, as in
    // any window (a held Enter would pulse RESET).
    for (auto* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    QDialog::showEvent(event);
    updateRunning();
}

void KitWindow::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    updateRunning();
}

void KitWindow::updateRunning()
{
    const bool run = isVisible() && !gate_.busy();
    monitor_.setWatching(run);
    if (run) {
        RefreshTimer->start();
        refresh();
    } else {
        RefreshTimer->stop();
    }
}

void KitWindow::refresh()
{
    if (gate_.busy())
        return;
    showFrame(monitor_.frame());
}

void KitWindow::showFrame(const KitMonitor::Frame& frame)
{
    frame_ = frame;
    Chip->show(frame_);
    const QLocale locale;
    if (chip_.debugHalted())
        StateLabel->setText(QStringLiteral("Zustand: angehalten (avr-gdb), PC 0x%1")
                                .arg(2 * DebugPort(chip_).registers().pc, 4, 16, QLatin1Char('0')));
    else
        StateLabel->setText(QStringLiteral("Zustand: ") + KitStateText(frame_, locale));
    // Where the program touches what the engine does not model, the simulation may differ.
    const QString unmodelled = UnmodelledText(frame_);
    UnmodelledLabel->setText(unmodelled);
    UnmodelledLabel->setVisible(!unmodelled.isEmpty());
    TrafficLabel->setText(QStringLiteral("Seriell: PC \u2192 Chip %1 Bytes, Chip \u2192 PC %2 Bytes")
                              .arg(frame_.bytesToChip)
                              .arg(frame_.bytesToPc));
    const double pot = monitor_.potVolts();
    PotLabel->setText(VoltsText(pot, locale));
    if (PotSweep->isChecked()) {
        const QSignalBlocker quiet(PotSlider);
        PotSlider->setValue(static_cast<int>(std::lround(pot * 100)));
    }
}

void KitWindow::potMoved(int value)
{
    // Taking the knob stops the sweep.
    {
        const QSignalBlocker quiet(PotSweep);
        PotSweep->setChecked(false);
    }
    monitor_.setPot(value / 100.0);
    PotLabel->setText(VoltsText(value / 100.0, QLocale()));
}

void KitWindow::sweepToggled(bool on)
{
    if (on)
        monitor_.setPot(std::nullopt);
    else
        monitor_.setPot(PotSlider->value() / 100.0);
}

void KitWindow::newChipClick()
{
    const NewChip choice = chooseNewChip();
    if (choice == NewChip::Keep)
        return;
    const std::string error = monitor_.insertNewChip(choice == NewChip::Blank);
    if (!error.empty())
        reportError(QStringLiteral("Die Dateien des alten Chips bleiben: ") + QString::fromStdString(error));
    refresh();
}

} // namespace korvalin
