#include "isp/fusespanel.h"

#include "isp/cyclecontrols.h"
#include "isp/cyclegate.h"
#include "isp/fusecycle.h"
#include "serial/rscom.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace korvalin {

FusesPanel::FusesPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent)
    : QFrame(parent)
    , com_(com)
    , isp_(isp)
    , gate_(gate)
{
    setGeometry(8, 24, 473, 297);
    presetGroup = new QGroupBox(this);
    presetGroup->setGeometry(24, 32, 425, 241);
    fuses8MhzButton = new QPushButton(QStringLiteral("Fuses 8 MHz, ZAV Bootloader"), presetGroup);
    fuses8MhzButton->setGeometry(24, 32, 201, 33);
    fuses1MhzButton = new QPushButton(QStringLiteral("Fuses 1 MHz, Default Settings"), presetGroup);
    fuses1MhzButton->setGeometry(24, 80, 201, 33);
    statusBox = new QLineEdit(QString::fromLatin1(StatusCleared), presetGroup);
    statusBox->setGeometry(312, 92, 73, 21);
    reasonLabel = new QLabel(presetGroup);
    reasonLabel->setGeometry(24, 128, 377, 34);
    reasonLabel->setWordWrap(true);

    connect(fuses8MhzButton, &QPushButton::clicked, this, &FusesPanel::programFuses8Mhz);
    connect(fuses1MhzButton, &QPushButton::clicked, this, &FusesPanel::programFuses1Mhz);

    // No second cycle while one runs, whoever runs it.
    DisableDuringCycles(gate_, {fuses8MhzButton, fuses1MhzButton});
}

void FusesPanel::programFuses8Mhz()
{
    programPreset(Fuses8MHz);
}

void FusesPanel::programFuses1Mhz()
{
    programPreset(Fuses1MHz);
}

void FusesPanel::programPreset(const FusePreset& preset)
{
    const QPointer<QWidget> focused = QApplication::focusWidget();
    {
        // Held from before the pending messages run, so that nothing they trigger can move
        // the lines or start a cycle of its own.
        const CycleGate::Cycle cycle(gate_);
        if (!cycle)
            return;
        statusBox->setText(QString::fromLatin1(StatusCleared));
        reasonLabel->clear();
        QCoreApplication::processEvents(); // paint the cleared box before the window freezes
        const Rscom::LineTime lineTime(com_);
        com_.waitMillis(500);
        fuseExtended = preset.extended;
        fuseHigh = preset.high;
        fuseLow = preset.low;
        programFuses();
    }
    // Disabling the pressed button sent the focus on to the status box; give it back.
    if (focused)
        focused->setFocus();
}

void FusesPanel::programFuses()
{
    FuseCycle(
        isp_, com_, static_cast<std::uint8_t>(fuseHigh & 0xFF), static_cast<std::uint8_t>(fuseLow & 0xFF),
        static_cast<std::uint8_t>(fuseExtended & 0xFF),
        [this](const char* status) {
            statusBox->setText(QString::fromLatin1(status));
            gate_.progress();
        },
        [this](const char* reason) { reasonLabel->setText(QString::fromUtf8(reason)); });
}

} // namespace korvalin
