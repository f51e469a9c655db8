#pragma once

namespace korvalin {

class MonitorLink;

// The pen operations a plot is drawn with, in the drawing area's pixels: x to the right, y
// downwards from the top left corner.
class PlotCanvas {
public:
    virtual ~PlotCanvas() = default;
    // White inside a one-pixel black frame on the outermost pixels; the pen black.
    virtual void clear() = 0;
    virtual void moveTo(int x, int y) = 0;
    // A line from the current point to (x, y), that point itself left out; (x, y) is then
    // the current point.
    virtual void lineTo(int x, int y) = 0;
    // Shows what was drawn so far at once, while no event loop runs.
    virtual void present() { }
    // The pen of channel 1 or 2 (one channel draws as channel 1), and the legend naming the
    // channels of the capture to come; a canvas that only records may ignore both.
    virtual void setChannel(int /*channel*/) { }
    virtual void legend(int /*channels*/) { }
};

// What the "Scope" tab does, without its widgets: fetch a capture and plot it. A sample s
// lies on row 256 - s: 255 just below the top frame line, 0 just above the bottom one.
class ScopeTab {
public:
    static constexpr int Width = 363;
    static constexpr int Height = 258;
    static int row(int sample) { return 256 - sample; }

    explicit ScopeTab(MonitorLink& link)
        : link_(link)
    {
    }

    // "1 Kanal": 361 samples at x = 1 to 361, each segment drawn and shown as soon as its
    // byte is read, so the trace grows across the box. A missing sample lies on row 257.
    void captureOneChannel(PlotCanvas& canvas);
    // "2 Kanäle": channel 1 at x = 1, 3, ..., 361 and channel 2 at x = 1, 4, 6, ..., 362,
    // drawn once all 362 bytes are in. A missing byte counts as 255 and lies on row 1.
    void captureTwoChannels(PlotCanvas& canvas);

    // The last capture timed out; the next answered one clears it.
    bool firmwareSilent() const { return silent_; }

private:
    MonitorLink& link_;
    bool silent_ = false;
};

} // namespace korvalin
