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

    void clear() override;
    void moveTo(int x, int y) override;
    void lineTo(int x, int y) override;
    // Paints what changed since the last call now: a capture holds the event loop, and the
    // trace is meant to grow on screen while it runs.
    void present() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void plot(int x, int y);

    QImage canvas_;
    QPoint pen_;
    QRect dirty_;
};

} // namespace korvalin
