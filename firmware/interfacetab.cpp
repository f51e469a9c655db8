/*
 * Holds the register boxes' states and builds the DDRB and PORTB bytes from them. Every change
 * resends both registers through MonitorLink. Also keeps the PWM position and turns poll results
 * into display texts.
 */
#include "firmware/interfacetab.h"

#include "firmware/monitorlink.h"

#include <algorithm>

namespace korvalin {

// Example: reading 128 gives 128*500/255 = 250 hundredths, shown as "2" plus the decimal point and
// "5", so "2.5".
QString VoltsText(int reading, const QLocale& locale)
{
    const int h = std::clamp(reading, 0, 255) * 500 / 255; // hundredths of a volt, cut
    QString text = QString::number(h / 100);
    const int rest = h % 100;
    if (rest != 0) {
        text += locale.decimalPoint();
        text += QChar(u'0' + rest / 10);
        if (rest % 10 != 0)
            text += QChar(u'0' + rest % 10);
    }
    return text;
}

InterfaceTab::InterfaceTab(MonitorLink& link, QLocale locale)
    : link_(link)
    , locale_(std::move(locale))
{
}

void InterfaceTab::setChecked(Box box, bool on)
{
    // Ignoring an unchanged state keeps the widget round trip from sending twice.
    if (boxes_[box] == on)
        return;
    boxes_[box] = on;
    if (onBoxChanged)
        onBoxChanged(box, on);
    // PB0, PB3 and PB4 map to bits 0, 3 and 4; for example, boxes 0 and 4 checked give 1 + 16 =
    // 17.
    auto bits = [this](Box b0, Box b3, Box b4) {
        return (boxes_[b0] ? 1 : 0) + (boxes_[b3] ? 8 : 0) + (boxes_[b4] ? 16 : 0);
    };
    // This relies on the enum listing the three DDRB boxes first.
    if (box <= Ddrb4) {
        ddrbBits = bits(Ddrb0, Ddrb3, Ddrb4);
        link_.writeRegistersDdrbFirst(ddrbBits, portbBits);
    } else {
        portbBits = bits(Portb0, Portb3, Portb4);
        link_.writeRegistersPortbFirst(portbBits, ddrbBits);
    }
}

void InterfaceTab::uncheckRegisterBoxes()
{
    for (Box b : Boxes)
        setChecked(b, false);
}

void InterfaceTab::setPwmLevel(int position)
{
    position_ = position;
    pwmText = QString::number(position);
    link_.writePwm(position);
}

void InterfaceTab::startPwm()
{
    link_.startPwm();
    // The PWM reaches the pin only when PB0 is an output.
    setChecked(Ddrb0, true);
    // The bar's value is sent again after PB0 becomes an output, even if Ddrb0 was already checked
    // and nothing else was sent.
    link_.writePwm(position_);
}

void InterfaceTab::poll()
{
    const auto in = link_.poll();
    firmwareSilent = link_.timedOut();
    pinbValue = in.pinb;
    adc2Text = QStringLiteral(" ") + VoltsText(in.adc2, locale_) + QStringLiteral(" V");
    adc3Text = QStringLiteral(" ") + VoltsText(in.adc3, locale_) + QStringLiteral(" V");
}

} // namespace korvalin
