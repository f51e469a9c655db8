#pragma once

#include "monitor/plotdata.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <vector>

class QPainter;

namespace korvalin::monitor {

// The plotter's drawing: the curves over a grid, a legend whose entries hide and show their
// curve when clicked; the wheel zooms the x axis around the mouse, dragging pans.
class PlotView : public QWidget {
    Q_OBJECT
public:
    explicit PlotView(const PlotData& plotData, QWidget* parent = nullptr);

    bool byTime = false;
    bool autoY = true;
    double yMin = 0, yMax = 1023;
    // The visible x span; 0 follows the newest points with all of them in view.
    double xSpan = 0;
    double xEnd = 0; // right edge when not following
    bool following = true;

    std::array<bool, PlotData::MaxSeries> hidden {};
    static QColor SeriesColour(std::size_t i);
    // Where the legend entry of series i lies (for clicks and tests).
    QRect legendRect(std::size_t i) const;
    void resetView();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double xOf(const PlotData::Point& p) const { return byTime ? p.time / 1000.0 : p.sample; }
    void dataRange(double& x0, double& x1) const;
    void drawCurves(QPainter& painter, const QRect& area, QSize pixels,
        const std::vector<std::vector<PlotColumn>>& curves, double hi, double sy);

    const PlotData& data_;
    QPoint dragFrom_;
    double dragEnd_ = 0;
    QImage columns_, frame_; // the curves, column by column, and turned into the frame
};

} // namespace korvalin::monitor
