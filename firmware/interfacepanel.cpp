/*
 * Builds the "Interface" tab's widgets at fixed positions and wires them to InterfaceTab, which
 * holds the register-box states and talks to the firmware. Clicks on the six register boxes go to
 * the logic, and changes the logic makes go back to the widgets through onBoxChanged. The loop
 * stops because InterfaceTab::setChecked ignores a state it already has, and QCheckBox emits
 * toggled only on a real change. poll() asks the logic for fresh inputs, then copies pin levels,
 * voltages and the silence notice into the display-only widgets.
 */
#include "firmware/interfacepanel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <algorithm>

namespace korvalin {

// link_ is declared before tab_, so it is built first and tab_ can take a reference to it.
InterfacePanel::InterfacePanel(Rscom& com, QWidget* parent)
    : QFrame(parent)
    , link_(com)
    , tab_(link_)
{
    setGeometry(16, 40, 457, 281);
    auto label = [this](const char* caption, int x, int y) {
        auto* l = new QLabel(QString::fromLatin1(caption), this);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto box = [this](const char* caption, int x, int y, int w) {
        auto* b = new QCheckBox(QString::fromLatin1(caption), this);
        // The layout's widths were made for a smaller check mark: grow to show the caption.
        b->setGeometry(x, y, std::max(w, b->sizeHint().width()), 17);
        return b;
    };
    auto edit = [this](int x, int y) {
        auto* e = new QLineEdit(QStringLiteral(" "), this);
        e->setGeometry(x, y, 73, 24);
        QFont f = e->font();
        f.setPixelSize(13);
        e->setFont(f);
        return e;
    };

    pwmLabel = label("PWM am Ausgang B0", 40, 40);
    pwmBar = new QScrollBar(Qt::Horizontal, this);
    pwmBar->setGeometry(40, 64, 225, 17);
    // With a page step of 1, a click in the trough moves the bar by one, like the arrows.
    pwmBar->setRange(0, 255);
    pwmBar->setSingleStep(1);
    pwmBar->setPageStep(1);
    pwmValue = label("0", 280, 64);
    startPwmButton = new QPushButton(QStringLiteral("PWM initialisieren "), this);
    startPwmButton->setGeometry(320, 56, std::max(97, startPwmButton->sizeHint().width()), 25);

    ddrb0Box = box("ddrb.0", 40, 136, 57);
    portb0Box = box("portb.0", 128, 136, 97);
    pinb0Box = box("pinb.0", 224, 136, 57);
    ddrb3Box = box("ddrb.3", 40, 184, 73);
    portb3Box = box("portb.3", 128, 184, 57);
    pinb3Box = box("pinb.3", 224, 184, 57);
    adc3Edit = edit(312, 184);
    adc3Label = label("ADC3", 400, 184);
    ddrb4Box = box("ddrb.4", 40, 240, 81);
    portb4Box = box("portb.4", 128, 240, 57);
    pinb4Box = box("pinb.4", 224, 240, 65);
    adc2Edit = edit(312, 240);
    adc2Label = label("ADC2", 400, 240);
    // Hidden until a poll finds the firmware silent.
    silentLabel = new QLabel(QString::fromUtf8(FirmwareSilentText), this);
    silentLabel->setGeometry(0, 264, 457, 17);
    silentLabel->hide();

    // A box set from code (entering the tab, the PWM button) runs its handler like a click,
    // so the logic holds the states and the widgets follow it.
    for (auto b : InterfaceTab::Boxes)
        connect(registerBox(b), &QCheckBox::toggled, this, [this, b](bool on) { tab_.setChecked(b, on); });
    tab_.onBoxChanged = [this](InterfaceTab::Box b, bool on) { registerBox(b)->setChecked(on); };
    // valueChanged fires for every position passed while dragging, and each one sends two bytes
    // with a 5 ms gap after each.
    connect(pwmBar, &QScrollBar::valueChanged, this, [this](int position) {
        tab_.setPwmLevel(position);
        pwmValue->setText(tab_.pwmText);
        pwmValue->adjustSize();
    });
    connect(startPwmButton, &QPushButton::clicked, this, [this] { tab_.startPwm(); });
}

// Maps each Box to its widget; a value outside the enum falls back to ddrb0Box.
QCheckBox* InterfacePanel::registerBox(InterfaceTab::Box box) const
{
    switch (box) {
    case InterfaceTab::Ddrb0: return ddrb0Box;
    case InterfaceTab::Ddrb3: return ddrb3Box;
    case InterfaceTab::Ddrb4: return ddrb4Box;
    case InterfaceTab::Portb0: return portb0Box;
    case InterfaceTab::Portb3: return portb3Box;
    case InterfaceTab::Portb4: return portb4Box;
    }
    return ddrb0Box;
}

void InterfacePanel::uncheckRegisterBoxes()
{
    tab_.uncheckRegisterBoxes();
}

void InterfacePanel::poll()
{
    tab_.poll();
    showPoll();
}

void InterfacePanel::showPoll()
{
    // The pinb boxes are not connected to any handler, so setting them here sends nothing.
    pinb0Box->setChecked(tab_.pinbBit(0));
    pinb3Box->setChecked(tab_.pinbBit(3));
    pinb4Box->setChecked(tab_.pinbBit(4));
    adc2Edit->setText(tab_.adc2Text);
    adc3Edit->setText(tab_.adc3Text);
    // The text is chosen on each silent poll, because the port can be opened or closed between
    // polls.
    if (tab_.firmwareSilent)
        silentLabel->setText(QString::fromUtf8(link_.silenceText()));
    silentLabel->setVisible(tab_.firmwareSilent);
}

} // namespace korvalin
