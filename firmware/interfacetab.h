#pragma once

#include <QLocale>
#include <QString>

#include <array>
#include <functional>

namespace korvalin {

class MonitorLink;

// A reading of 0 to 255 (255 for 5 V) in volts, cut to hundredths and written in its
// shortest form with the locale's decimal separator: 0, 0.01, 2.5, 4.98, 5 (or 2,5).
QString VoltsText(int reading, const QLocale& locale);

// What the "Interface" tab does, without its widgets: the register boxes and their
// handlers, the firmware poll and the PWM controls. The panel mirrors the state shown here.
class InterfaceTab {
public:
    // The six register boxes, ddrb0Box to portb4Box in this order.
    enum Box { Ddrb0, Ddrb3, Ddrb4, Portb0, Portb3, Portb4 };
    static constexpr std::array<Box, 6> Boxes {Ddrb0, Ddrb3, Ddrb4, Portb0, Portb3, Portb4};

    explicit InterfaceTab(MonitorLink& link, QLocale locale = QLocale());

    bool checked(Box box) const { return boxes_[box]; }
    // A box takes a new state, from a click or from code. Only a change runs its handler,
    // which sends both registers, the box's own register first.
    void setChecked(Box box, bool on);
    // Entering the tab: ddrb0Box to portb4Box unchecked in order, each change sending.
    void uncheckRegisterBoxes();
    void setPwmLevel(int position);
    // "PWM initialisieren ": starts the PWM, makes PB0 an output and sends the bar's value.
    void startPwm();
    void poll();

    int ddrbBits = 0;
    int portbBits = 0;
    int pinbValue = 0;
    int position() const { return position_; }
    bool pinbBit(int bit) const { return (pinbValue >> bit) & 1; }
    QString adc2Text = QStringLiteral(" ");
    QString adc3Text = QStringLiteral(" ");
    QString pwmText = QStringLiteral("0");
    // The last poll timed out; the next answered one clears it.
    bool firmwareSilent = false;

    // Told when code changes a register box, before that box's handler sends.
    std::function<void(Box, bool)> onBoxChanged;

private:
    MonitorLink& link_;
    QLocale locale_;
    std::array<bool, 6> boxes_ {};
    int position_ = 0;
};

} // namespace korvalin
