#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::monitor {

// One text line read for the plotter.
struct PlotLine {
    enum class Kind { Skip, Names, Values };
    Kind kind = Kind::Skip;
    std::vector<std::string> names; // Names: the header; Values: "" where a value had no name
    std::vector<double> values;
};

// "1 2 3", "1,2,3", "1\t2", "poti:512 rc:300", or a header of names with no numbers
// ("poti,rc"). Anything else (a word among numbers, an empty line) is Skip.
PlotLine ParsePlotLine(std::string_view line);

// The curves: up to MaxSeries, each keeping its newest `capacity` points.
class PlotData {
public:
    static constexpr std::size_t MaxSeries = 16;
    static constexpr std::size_t DefaultCapacity = 100'000;

    struct Point {
        double sample; // number of the line it came in
        double time; // clock milliseconds
        double value;
    };
    // Points are summed up in blocks of this many, counted from a series' first point ever:
    // a frame of 16 x 100 000 points then visits blocks, not points.
    static constexpr std::size_t BlockPoints = 16;
    struct Extent {
        double min, max;
        Point last; // a frame learns whether the block lies in one pixel column without its points
    };
    struct Series {
        std::string name;
        std::deque<Point> points;
        // blocks[j] spans the points from (dropped / BlockPoints + j) * BlockPoints on, counted
        // from the first point ever; the first may include points already dropped.
        std::deque<Extent> blocks;
        std::uint64_t dropped = 0; // points removed from the front so far
    };

    explicit PlotData(std::size_t capacity = DefaultCapacity)
        : capacity_(capacity)
    {
    }

    // A line of text at `time`; false when it was skipped.
    bool addLine(std::string_view line, double time);
    void clear();

    const std::vector<Series>& series() const { return series_; }
    std::uint64_t samples() const { return samples_; }
    std::uint64_t skipped() const { return skipped_; }

    // The curves as CSV: a header "Nr;Zeit_ms;<names>" and one row per sample.
    std::string toCsv() const;

private:
    Series* seriesFor(const std::string& name, std::size_t position);

    std::vector<Series> series_;
    std::vector<std::string> header_;
    std::size_t capacity_;
    std::uint64_t samples_ = 0;
    std::uint64_t skipped_ = 0;
};

// One pixel column of a curve: the smallest, largest, last and first value of the points that
// fall in it.
struct PlotColumn {
    int x;
    double min, max, last, first;
};
// The points of `s` from the last one left of `left` on, reduced to one column per pixel
// (column = floor((x - left) * scale), x the sample number or the time in seconds) up to and
// including the first point beyond column `columns`: what a frame draws costs its width, not
// the points.
std::vector<PlotColumn> PlotColumns(const PlotData::Series& s, bool byTime, double left, double scale, int columns);

} // namespace korvalin::monitor
