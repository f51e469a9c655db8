#include "isp/fusespanel.h"

#include "isp/chipreader.h"
#include "isp/cyclecontrols.h"
#include "isp/cyclegate.h"
#include "isp/fusecycle.h"
#include "isp/isp.h"
#include "serial/noport.h"
#include "serial/rscom.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace korvalin {

FusesPanel::FusesPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent)
    : QFrame(parent)
    , com_(com)
    , isp_(isp)
    , gate_(gate)
{
    setGeometry(8, 24, 473, 337);
    presetGroup = new QGroupBox(this);
    presetGroup->setGeometry(24, 8, 425, 170);
    fuses8MhzButton = new QPushButton(QStringLiteral("Fuses 8 MHz, ZAV Bootloader"), presetGroup);
    fuses8MhzButton->setGeometry(24, 32, 201, 33);
    fuses1MhzButton = new QPushButton(QStringLiteral("Fuses 1 MHz, Default Settings"), presetGroup);
    fuses1MhzButton->setGeometry(24, 80, 201, 33);
    statusBox = new QLineEdit(QString::fromLatin1(StatusCleared), presetGroup);
    statusBox->setGeometry(312, 92, 73, 21);
    chipReadButton = new QPushButton(QStringLiteral("Chip lesen"), presetGroup);
    chipReadButton->setGeometry(24, 128, 201, 33);
    verifyBox = new QCheckBox(QStringLiteral("Prüfen"), presetGroup);
    verifyBox->setGeometry(312, 40, 90, 21);
    chipReport = new QPlainTextEdit(this);
    chipReport->setGeometry(24, 186, 425, 143);
    chipReport->setReadOnly(true);
    chipReport->setLineWrapMode(QPlainTextEdit::NoWrap);

    connect(fuses8MhzButton, &QPushButton::clicked, this, &FusesPanel::programFuses8Mhz);
    connect(fuses1MhzButton, &QPushButton::clicked, this, &FusesPanel::programFuses1Mhz);
    connect(chipReadButton, &QPushButton::clicked, this, &FusesPanel::readChip);

    // No second cycle while one runs, whoever runs it.
    DisableDuringCycles(gate_, {fuses8MhzButton, fuses1MhzButton, chipReadButton, verifyBox});
}

void FusesPanel::programFuses8Mhz()
{
    programPreset(Fuses8MHz);
}

void FusesPanel::programFuses1Mhz()
{
    programPreset(Fuses1MHz);
}

void FusesPanel::inCycle(const std::function<void()>& work)
{
    const QPointer<QWidget> focused = QApplication::focusWidget();
    {
        // Held from before the pending messages run, so that nothing they trigger can move
        // the lines or start a cycle of its own.
        const CycleGate::Cycle cycle(gate_);
        if (!cycle)
            return;
        statusBox->setText(QString::fromLatin1(StatusCleared));
        chipReport->clear();
        QCoreApplication::processEvents(); // paint the cleared box before the window freezes
        const Rscom::LineTime lineTime(com_);
        work();
    }
    // Disabling the pressed button sent the focus on to the status box; give it back.
    if (focused)
        focused->setFocus();
}

void FusesPanel::programPreset(const FusePreset& preset)
{
    inCycle([&] {
        com_.waitMillis(500);
        fuseExtended = preset.extended;
        fuseHigh = preset.high;
        fuseLow = preset.low;
        programFuses();
    });
}

void FusesPanel::programFuses()
{
    std::string detail;
    FuseCycle(
        isp_, com_, static_cast<std::uint8_t>(fuseHigh & 0xFF), static_cast<std::uint8_t>(fuseLow & 0xFF),
        static_cast<std::uint8_t>(fuseExtended & 0xFF),
        [this](const char* status) {
            statusBox->setText(QString::fromLatin1(status));
            gate_.progress();
        },
        [this](const char* reason) { chipReport->setPlainText(QString::fromUtf8(reason)); }, verifyBox->isChecked(),
        &detail);
    std::vector<std::string> lines;
    if (!detail.empty())
        lines.push_back(detail);
    if (isp_.slowedDown())
        lines.push_back(SlowPaceNote);
    if (!lines.empty())
        showReport(lines);
}

void FusesPanel::readChip()
{
    inCycle([this] {
        if (com_.handle() != Rscom::Handle::Open) {
            statusBox->setText(QString::fromLatin1(StatusError));
            chipReport->setPlainText(QString::fromUtf8(NoPortText));
            return;
        }
        const ChipReading reading = ReadChip(isp_, com_);
        statusBox->setText(QString::fromLatin1(reading.answered && !com_.portLost() ? StatusOk : StatusError));
        auto lines = DescribeReading(reading);
        if (isp_.slowedDown())
            lines.push_back(SlowPaceNote);
        showReport(lines);
        gate_.progress();
    });
}

void FusesPanel::showReport(const std::vector<std::string>& lines)
{
    QStringList text;
    for (const auto& line : lines)
        text << QString::fromStdString(line);
    chipReport->setPlainText(text.join(QLatin1Char('\n')));
}

} // namespace korvalin
