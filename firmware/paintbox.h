#pragma once

#include "firmware/scopetab.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace korvalin {

// A drawing surface that keeps what was drawn in an image, so a repaint shows it again:
// the plot survives the window being covered, minimised or the tab being left.
class PaintBox : public QWidget, public PlotCanvas {
    Q_OBJECT
public:
    PaintBox(QWidget* parent, int width, int height);

    QImage& canvas() { return canvas_; }
    const QImage& canvas() const { return canvas_; }

    // White with a faint grid (1.25, 2.5 and 3.75 V, every 45 columns) and the marks 0, 2.5
    // and 5 V, inside the one-pixel black frame. The pen is channel 1's.
    void clear() override;
    void moveTo(int x, int y) override;
    void lineTo(int x, int y) override;
    // Blue for channel 1 (ADC2), red for channel 2 (ADC3): neither can be taken for the black
    // frame, so a trace at 5 V, one row below it, stays visible.
    void setChannel(int channel) override;
    void legend(int channels) override;
    static QRgb channelColour(int channel);
    // Paints what changed since the last call now: a capture holds the event loop, and the
    // trace is meant to grow on screen while it runs.
    void present() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void plot(int x, int y);

    QImage canvas_;
    QPoint pen_;
    QRgb ink_ = channelColour(1);
    QRect dirty_;
};

} // namespace korvalin
