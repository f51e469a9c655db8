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
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(24, 32, 425, 241);
    ProgramHex = new QPushButton(QStringLiteral("Fuses 8 MHz, ZAV Bootloader"), GroupBox1);
    ProgramHex->setGeometry(24, 32, 201, 33);
    ButtonKal = new QPushButton(QStringLiteral("Fuses 1 MHz, Default Settings"), GroupBox1);
    ButtonKal->setGeometry(24, 80, 201, 33);
    Edit4 = new QLineEdit(QString::fromLatin1(StatusCleared), GroupBox1);
    Edit4->setGeometry(312, 92, 73, 21);
    LabelReason = new QLabel(GroupBox1);
    LabelReason->setGeometry(24, 128, 377, 34);
    LabelReason->setWordWrap(true);

    connect(ProgramHex, &QPushButton::clicked, this, &FusesPanel::ProgramHexClick);
    connect(ButtonKal, &QPushButton::clicked, this, &FusesPanel::ButtonKalClick);

    // No second cycle while one runs, whoever runs it.
    DisableDuringCycles(gate_, {ProgramHex, ButtonKal});
}

void FusesPanel::ProgramHexClick()
{
    presetClick(Fuses8MHz);
}

void FusesPanel::ButtonKalClick()
{
    presetClick(Fuses1MHz);
}

void FusesPanel::presetClick(const FusePreset& preset)
{
    const QPointer<QWidget> focused = QApplication::focusWidget();
    {
        // Held from before the pending messages run, so that nothing they trigger can move
        // the lines or start a cycle of its own.
        const CycleGate::Cycle cycle(gate_);
        if (!cycle)
            return;
        Edit4->setText(QString::fromLatin1(StatusCleared));
        LabelReason->clear();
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
            Edit4->setText(QString::fromLatin1(status));
            gate_.progress();
        },
        [this](const char* reason) { LabelReason->setText(QString::fromUtf8(reason)); });
}

} // namespace korvalin
