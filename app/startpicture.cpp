/*
 * Draws the start tab's wiring picture with QPainter at fixed pixel coordinates. It draws a title,
 * the serial connector with five labelled pins, and the chip with its eight pin labels and short
 * pin stubs. Then come five coloured wires from connector pins to chip stubs, and a footnote. The
 * wires only meet their pins because their first and last points repeat the connector's pin
 * heights (110 to 230), the chip's row heights (105 to 210) and the stub ends `l` and `r`.
 */
#include "app/startpicture.h"

#include <QPainter>
#include <QPainterPath>

namespace korvalin {

namespace {

// One wire: a polyline drawn in `colour`, with `label` drawn at `labelAt` as a text baseline.
struct Wire {
    const char* label;
    QColor colour;
    QList<QPoint> path; // from the port's pin to the chip's pin
    QPoint labelAt;
};

} // namespace

QImage DrawStartPicture()
{
    QImage img(414, 317, QImage::Format_RGB888);
    img.fill(QColor(250, 250, 245));
    QPainter p(&img);
    // With antialiasing off, lines and dots fall on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);

    QFont title;
    title.setPixelSize(15);
    title.setBold(true);
    QFont small;
    small.setPixelSize(10);
    QFont tiny;
    tiny.setPixelSize(9);

    p.setFont(title);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 6, 414, 20), Qt::AlignHCenter, QStringLiteral("ATtiny85 am seriellen Port"));

    // The port's connector (9-pin, as seen from the soldering side of the cable).
    const QRect db9(20, 80, 70, 180);
    p.setBrush(QColor(205, 210, 220));
    p.drawRoundedRect(db9, 8, 8);
    p.setFont(small);
    p.drawText(QRect(db9.left(), db9.top() - 16, db9.width(), 14), Qt::AlignHCenter, QStringLiteral("COM (9 pol.)"));
    // These y values are where the wires start: each wire's first point is (90, y), just right of
    // the pin's dot.
    const struct {
        int pin;
        const char* name;
        int y;
    } portPins[] = {{3, "TXD", 110}, {4, "DTR", 140}, {5, "GND", 170}, {7, "RTS", 200}, {8, "CTS", 230}};
    for (const auto& pp : portPins) {
        p.drawText(QRect(db9.left() + 6, pp.y - 7, 60, 14), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("%1 %2").arg(pp.pin).arg(QString::fromLatin1(pp.name)));
        p.setBrush(Qt::black);
        // The dot sits on the connector's right edge (x 89) at the pin's height.
        p.drawEllipse(QPoint(db9.right(), pp.y), 2, 2);
    }

    // The chip, DIP-8, pin 1 at the top left.
    const QRect chip(235, 90, 110, 140);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(chip);
    p.setBrush(QColor(250, 250, 245));
    // Qt angles are in sixteenths of a degree. A start of 180° and a span of 180° give the lower
    // half of a 16-pixel circle centred on the chip's top edge, filled in the background colour,
    // so a half-round notch is cut into the chip.
    p.drawChord(QRect(chip.center().x() - 8, chip.top() - 8, 16, 16), 180 * 16, 180 * 16); // notch at pin 1's end
    p.setPen(Qt::white);
    p.drawText(QRect(chip.left(), chip.bottom() - 16, chip.width(), 14), Qt::AlignHCenter, QStringLiteral("ATtiny85"));
    // Pins 1 to 4 run down the left side and pins 8 to 5 down the right, so each row pairs pin i+1
    // with pin 8-i. For example, row 140 carries pin 2 and pin 7.
    const int rows[] = {105, 140, 175, 210};
    const char* left[] = {"1 RESET", "2 PB3", "3 PB4", "4 GND"};
    const char* right[] = {"VCC 8", "SCK PB2 7", "MISO PB1 6", "MOSI PB0 5"};
    p.setFont(tiny);
    for (int i = 0; i < 4; ++i) {
        // The pen is set again on each pass because the stubs below switch it to a grey 3-pixel
        // pen.
        p.setPen(Qt::white);
        p.drawText(QRect(chip.left() + 4, rows[i] - 7, 60, 14), Qt::AlignLeft | Qt::AlignVCenter,
            QString::fromLatin1(left[i]));
        p.drawText(QRect(chip.right() - 70, rows[i] - 7, 66, 14), Qt::AlignRight | Qt::AlignVCenter,
            QString::fromLatin1(right[i]));
        p.setPen(QPen(QColor(160, 160, 160), 3));
        // Each stub runs 10 pixels out from the chip's edge, ending at the x that `l` and `r`
        // hold.
        p.drawLine(chip.left() - 10, rows[i], chip.left() - 1, rows[i]);
        p.drawLine(chip.right() + 1, rows[i], chip.right() + 10, rows[i]);
    }

    // chip.left() is 235 and chip.right() is 344, so l is 225 and r is 354.
    const int l = chip.left() - 10;
    const int r = chip.right() + 10;
    // For example, TXD starts at (90, 110), climbs to y 50, runs round the chip's right side at x
    // 385 and ends at (r, 140), the stub of pin 7 (SCK).
    const Wire wires[] = {
        {"TXD (Break) \u2192 SCK", QColor(200, 60, 40),
            {{90, 110}, {140, 110}, {140, 50}, {385, 50}, {385, 140}, {r, 140}}, {150, 46}},
        {"DTR \u2192 RESET", QColor(40, 110, 200), {{90, 140}, {180, 140}, {180, 105}, {l, 105}}, {100, 136}},
        {"GND", QColor(90, 90, 90), {{90, 170}, {200, 170}, {200, 210}, {l, 210}}, {100, 166}},
        {"RTS \u2192 MOSI", QColor(30, 150, 70), {{90, 200}, {160, 200}, {160, 270}, {395, 270}, {395, 210}, {r, 210}},
            {170, 266}},
        {"CTS \u2190 MISO", QColor(170, 90, 180), {{90, 230}, {120, 230}, {120, 290}, {405, 290}, {405, 175}, {r, 175}},
            {130, 286}},
    };
    p.setFont(small);
    for (const auto& w : wires) {
        p.setPen(QPen(w.colour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(w.path.data(), static_cast<int>(w.path.size()));
        // The label uses a darker shade of the wire's colour (factor 130).
        p.setPen(w.colour.darker(130));
        p.drawText(w.labelAt, QString::fromUtf8(w.label));
    }

    p.setPen(Qt::black);
    p.setFont(tiny);
    p.drawText(QRect(8, 298, 398, 16), Qt::AlignHCenter,
        QStringLiteral("Alle vier Leitungen invertiert: Leitung an (oder Break) = Pin low"));
    return img;
}

} // namespace korvalin
