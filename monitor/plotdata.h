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
    struct Series {
        std::string name;
        std::deque<Point> points;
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

} // namespace korvalin::monitor
