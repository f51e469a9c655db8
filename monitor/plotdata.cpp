/*
 * Turns text lines into plotter curves and shrinks them for drawing. ParsePlotLine splits a line
 * into words and classifies it as a header of names, a line of values or one to skip.
 * PlotData::addLine files each value under the series named by its word, by the header word at its
 * position or by its 1-based position. Each series keeps a bounded deque of points plus one
 * min/max/last summary per BlockPoints points. PlotColumns walks a series from the view's left
 * edge and folds points, or whole blocks, into one column per pixel, while toCsv merges all series
 * by sample number.
 */
#include "monitor/plotdata.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace korvalin::monitor {

namespace {

bool Separator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '\n';
}

bool ParseNumber(std::string_view text, double& value)
{
    // from_chars rejects a leading '+', so it is removed here; the whole word must be consumed and
    // finite, so "12abc", "inf" and "nan" all fail.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

} // namespace

PlotLine ParsePlotLine(std::string_view line)
{
    std::vector<std::string_view> words;
    // Runs of separators count as one, so "1,,2" gives two words and never an empty one.
    for (std::size_t i = 0; i < line.size();) {
        if (Separator(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !Separator(line[end]))
            ++end;
        words.push_back(line.substr(i, end - i));
        i = end;
    }
    PlotLine result;
    // An empty line or one with more words than MaxSeries is Skip.
    if (words.empty() || words.size() > PlotData::MaxSeries)
        return result;
    bool anyNumber = false;
    bool allNames = true;
    for (const auto word : words) {
        double value = 0;
        const auto colon = word.find(':');
        if (colon != std::string_view::npos) {
            const auto name = word.substr(0, colon);
            // A colon with an empty name or a non-number after it makes the whole line Skip, e.g.
            // "a:1 b:x".
            if (name.empty() || !ParseNumber(word.substr(colon + 1), value))
                return {};
            result.names.emplace_back(name);
            result.values.push_back(value);
            anyNumber = true;
            allNames = false;
        } else if (ParseNumber(word, value)) {
            result.names.emplace_back();
            result.values.push_back(value);
            anyNumber = true;
            allNames = false;
        } else {
            // A plain word counts as a name; "poti,rc" stays all names, while "temp 21" gives two
            // names but one value and is skipped below.
            result.names.emplace_back(word);
        }
    }
    if (allNames) {
        result.kind = PlotLine::Kind::Names;
        result.values.clear();
        return result;
    }
    // A word among numbers: not a line of data (a message of the program).
    if (!anyNumber || result.values.size() != words.size())
        return {};
    result.kind = PlotLine::Kind::Values;
    return result;
}

PlotData::Series* PlotData::seriesFor(const std::string& name, std::size_t position)
{
    std::string key = name;
    // An unnamed value takes the header word at its position, or else its 1-based position: the
    // third unnamed value with no header goes to series "3".
    if (key.empty())
        key = position < header_.size() ? header_[position] : std::to_string(position + 1);
    for (auto& s : series_)
        if (s.name == key)
            return &s;
    // Past MaxSeries distinct names, the value has no series and addLine drops it.
    if (series_.size() >= MaxSeries)
        return nullptr;
    series_.push_back({key, {}, {}, 0});
    return &series_.back();
}

bool PlotData::addLine(std::string_view line, double time)
{
    const PlotLine parsed = ParsePlotLine(line);
    // A header is the first line of names; words once the numbers flow are a message.
    if (parsed.kind == PlotLine::Kind::Names && samples_ == 0) {
        header_ = parsed.names;
        return true;
    }
    if (parsed.kind != PlotLine::Kind::Values) {
        ++skipped_;
        return false;
    }
    // The sample number advances once per line, even when some of its values find no series.
    const auto sample = static_cast<double>(samples_++);
    for (std::size_t i = 0; i < parsed.values.size(); ++i) {
        Series* s = seriesFor(parsed.names[i], i);
        if (!s)
            continue;
        const double v = parsed.values[i];
        const Point point {sample, time, v};
        s->points.push_back(point);
        // The point's index since the series' first point ever is dropped + size - 1; a multiple
        // of BlockPoints opens a new block, e.g. index 16 starts the second block.
        if ((s->dropped + s->points.size() - 1) % BlockPoints == 0)
            s->blocks.push_back({v, v, point});
        else
            s->blocks.back() = {std::min(s->blocks.back().min, v), std::max(s->blocks.back().max, v), point};
        if (s->points.size() > capacity_) {
            s->points.pop_front();
            // A block is removed only once all BlockPoints of its points are gone, so the front
            // block may still summarise dropped points.
            if (++s->dropped % BlockPoints == 0)
                s->blocks.pop_front();
        }
    }
    return true;
}

void PlotData::clear()
{
    // capacity_ stays as constructed.
    series_.clear();
    header_.clear();
    samples_ = 0;
    skipped_ = 0;
}

namespace {

template<bool ByTime> double XOf(const PlotData::Point& p)
{
    // Time is stored in milliseconds but plotted in seconds.
    return ByTime ? p.time / 1000.0 : p.sample;
}

template<bool ByTime> std::vector<PlotColumn> Columns(const PlotData::Series& s, double left, double scale, int columns)
{
    constexpr std::size_t B = PlotData::BlockPoints;
    const auto& pts = s.points;
    const std::size_t n = pts.size();
    std::vector<PlotColumn> out;
    out.reserve(static_cast<std::size_t>(std::max(columns, 0)) + 2);
    // The binary search needs the points in ascending x.
    auto it = std::lower_bound(
        pts.begin(), pts.end(), left, [](const PlotData::Point& p, double x) { return XOf<ByTime>(p) < x; });
    // The point before the left edge draws the line into the view.
    if (it != pts.begin())
        --it;
    auto i = static_cast<std::size_t>(it - pts.begin());
    const auto take = [](PlotColumn& col, double v) {
        col.min = std::min(col.min, v);
        col.max = std::max(col.max, v);
        col.last = v;
    };
    while (i < n) {
        const double v = it->value;
        // Far outside the view when zoomed in deep: kept to a range an int holds, where the
        // line into the view still has its slope to the pixel.
        const int c = static_cast<int>(std::clamp(std::floor((XOf<ByTime>(*it) - left) * scale), -1e6, 1e6));
        PlotColumn col {c, v, v, v, v};
        // The first point right of the last column is emitted as its own column, so the line still
        // runs to the right edge.
        if (c > columns) {
            out.push_back(col);
            break;
        }
        // floor(y) > c exactly when y >= c + 1: no floor per point.
        const double end = c + 1.0;
        const auto inColumn = [&](const PlotData::Point& p) { return (XOf<ByTime>(p) - left) * scale < end; };
        for (++it, ++i; i < n && (s.dropped + i) % B != 0 && inColumn(*it); ++it, ++i)
            take(col, it->value);
        // At a block boundary with a whole block still stored, its index is its absolute block
        // number minus that of the front block: dropped 20, i 12 gives 32 / 16 - 20 / 16 = 1.
        if (i + B <= n && (s.dropped + i) % B == 0) {
            // Whole blocks, by their summaries alone: the points stay out of the cache.
            auto block = s.blocks.begin() + static_cast<std::ptrdiff_t>((s.dropped + i) / B - s.dropped / B);
            std::size_t whole = 0;
            // With x ascending, a block lies in this column when its last point does.
            for (; i + (whole + 1) * B <= n && inColumn(block->last); ++block, ++whole) {
                col.min = std::min(col.min, block->min);
                col.max = std::max(col.max, block->max);
                col.last = block->last.value;
            }
            it += static_cast<std::ptrdiff_t>(whole * B);
            i += whole * B;
        }
        for (; i < n && inColumn(*it); ++it, ++i)
            take(col, it->value);
        out.push_back(col);
    }
    return out;
}

} // namespace

std::vector<PlotColumn> PlotColumns(const PlotData::Series& s, bool byTime, double left, double scale, int columns)
{
    return byTime ? Columns<true>(s, left, scale, columns) : Columns<false>(s, left, scale, columns);
}

std::string PlotData::toCsv() const
{
    // Rows by sample number; a series without a value in a sample leaves its cell empty.
    std::map<double, std::pair<double, std::vector<std::string>>> rows;
    // The map keys rows by sample number, so rows come out in order and each series fills its own
    // cell.
    for (std::size_t k = 0; k < series_.size(); ++k) {
        for (const auto& p : series_[k].points) {
            auto& row = rows[p.sample];
            row.first = p.time;
            row.second.resize(series_.size());
            char text[32];
            std::snprintf(text, sizeof text, "%.10g", p.value);
            row.second[k] = text;
        }
    }
    std::string csv = "Nr;Zeit_ms";
    for (const auto& s : series_)
        csv += ";" + s.name;
    csv += "\n";
    for (const auto& [sample, row] : rows) {
        char head[64];
        // The sample number is written with no decimals and the time with three.
        std::snprintf(head, sizeof head, "%.0f;%.3f", sample, row.first);
        csv += head;
        for (std::size_t k = 0; k < series_.size(); ++k) {
            csv += ';';
            if (k < row.second.size())
                csv += row.second[k];
        }
        csv += '\n';
    }
    return csv;
}

} // namespace korvalin::monitor
