#include "runner/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace korvalin::runner {

namespace {

std::string Seconds(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", ms / 1000);
    return text;
}

// Length of the UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// Valid UTF-8 for a text format: a garbled serial line's stray bytes become the Latin-1
// characters of the same code.
std::string Clean(const std::string& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = Utf8Length(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(bytes[i++]);
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
    return out;
}

std::string Escaped(unsigned char b, const char* format)
{
    char text[8];
    std::snprintf(text, sizeof text, format, b);
    return text;
}

std::string Xml(const std::string& bytes)
{
    std::string out;
    for (const char c : Clean(bytes)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n':
        case '\t': out.push_back(c); break;
        default:
            // XML 1.0 has no way to carry the other control characters.
            out += static_cast<unsigned char>(c) < 0x20 ? Escaped(static_cast<unsigned char>(c), "\\x%02X")
                                                        : std::string(1, c);
        }
    }
    return out;
}

std::string Json(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : Clean(bytes)) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out += static_cast<unsigned char>(c) < 0x20 ? Escaped(static_cast<unsigned char>(c), "\\u%04X")
                                                    : std::string(1, c);
    }
    return out + "\"";
}

const char* OutcomeWord(const RunResult& r)
{
    switch (r.outcome) {
    case RunResult::Outcome::Passed: return "bestanden";
    case RunResult::Outcome::Failed: return "nicht bestanden";
    case RunResult::Outcome::Refused: break;
    }
    return "abgelehnt";
}

} // namespace

std::vector<RunResult> RunBatch(const RunSetup& setup, const std::vector<std::string>& files, int jobs,
    const std::function<void(std::size_t, const RunResult&)>& inOrder)
{
    std::vector<RunResult> results(files.size());
    std::vector<bool> done(files.size(), false);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next {0};
    const auto work = [&] {
        for (std::size_t i; (i = next++) < files.size();) {
            RunResult r = RunFile(setup, files[i]);
            const std::lock_guard lock(mutex);
            results[i] = std::move(r);
            done[i] = true;
            finished.notify_one();
        }
    };
    const auto threads = static_cast<std::size_t>(std::max(1, jobs));
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < std::min(threads, files.size()); ++k)
        pool.emplace_back(work);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done[i]; });
        lock.unlock();
        if (inOrder)
            inOrder(i, results[i]);
    }
    for (auto& t : pool)
        t.join();
    return results;
}

std::string ResultLine(const std::string& file, const RunResult& r)
{
    if (r.outcome == RunResult::Outcome::Refused) {
        // The reason names the file already, and the HEX reader's says "Abgelehnt" itself.
        std::string why = r.refusal;
        if (why.starts_with(file + ": "))
            why.erase(0, file.size() + 2);
        return file + (why.starts_with("Abgelehnt") ? ": " : ": abgelehnt: ") + why + "\n";
    }
    std::string line = file + ": " + OutcomeWord(r);
    if (!r.failures.empty())
        line += ": " + r.failures.front();
    line += " (" + Seconds(r.reachedMs) + ")\n";
    for (std::size_t i = 1; i < r.failures.size(); ++i)
        line += "    " + r.failures[i] + "\n";
    return line;
}

std::string Summary(const std::vector<RunResult>& results)
{
    std::size_t passed = 0, failed = 0, refused = 0;
    for (const auto& r : results)
        ++(r.outcome == RunResult::Outcome::Passed        ? passed
                : r.outcome == RunResult::Outcome::Failed ? failed
                                                          : refused);
    std::string s = std::to_string(passed) + " von " + std::to_string(results.size()) + " bestanden";
    if (failed)
        s += ", " + std::to_string(failed) + " nicht bestanden";
    if (refused)
        s += ", " + std::to_string(refused) + " abgelehnt";
    return s + "\n";
}

int BatchExitCode(const std::vector<RunResult>& results)
{
    int code = 0;
    for (const auto& r : results)
        code = std::max(code, r.exitCode());
    return code;
}

std::string JunitXml(
    const std::string& suite, const std::vector<std::string>& files, const std::vector<RunResult>& results)
{
    std::size_t failures = 0, errors = 0;
    double wall = 0;
    for (const auto& r : results) {
        failures += r.outcome == RunResult::Outcome::Failed;
        errors += r.outcome == RunResult::Outcome::Refused;
        wall += r.wallMs;
    }
    char time[32];
    const auto seconds = [&time](double ms) {
        std::snprintf(time, sizeof time, "%.3f", ms / 1000);
        return std::string(time);
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites name=\"korvalin-run\" tests=\"" + std::to_string(results.size()) + "\" failures=\""
        + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" + seconds(wall) + "\">\n";
    x += "  <testsuite name=\"" + Xml(suite) + "\" tests=\"" + std::to_string(results.size()) + "\" failures=\""
        + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" + seconds(wall) + "\">\n";
    // CI systems read dots in a class name as packages: "aufgabe1.txt" would be "txt" in "aufgabe1".
    std::string classname = suite;
    std::replace(classname.begin(), classname.end(), '.', '_');
    for (std::size_t i = 0; i < results.size(); ++i) {
        const RunResult& r = results[i];
        x += "    <testcase classname=\"" + Xml(classname) + "\" name=\"" + Xml(files[i]) + "\" time=\""
            + seconds(r.wallMs) + "\">\n";
        if (r.outcome == RunResult::Outcome::Refused) {
            x += "      <error message=\"" + Xml(r.refusal) + "\"/>\n";
        } else if (r.outcome == RunResult::Outcome::Failed) {
            std::string all;
            for (const auto& f : r.failures)
                all += f + "\n";
            x += "      <failure message=\"" + Xml(r.failures.front()) + "\">" + Xml(all) + "</failure>\n";
        }
        if (r.outcome != RunResult::Outcome::Refused)
            x += "      <system-out>Chipzeit: " + Seconds(r.reachedMs) + "\n" + Xml(r.received) + "</system-out>\n";
        x += "    </testcase>\n";
    }
    return x + "  </testsuite>\n</testsuites>\n";
}

std::string ResultsJson(const std::vector<std::string>& files, const std::vector<RunResult>& results)
{
    std::string j = "{\n  \"programs\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const RunResult& r = results[i];
        char numbers[96];
        std::snprintf(
            numbers, sizeof numbers, "\"chip_time_s\": %.6f, \"wall_ms\": %.3f", r.reachedMs / 1000, r.wallMs);
        j += std::string(i ? "," : "") + "\n    {\"file\": " + Json(files[i]) + ", \"result\": \""
            + (r.outcome == RunResult::Outcome::Passed        ? "passed"
                    : r.outcome == RunResult::Outcome::Failed ? "failed"
                                                              : "refused")
            + "\", \"exit_code\": " + std::to_string(r.exitCode()) + ", \"reason\": " + Json(r.reason())
            + ", \"failures\": [";
        for (std::size_t k = 0; k < r.failures.size(); ++k)
            j += (k ? ", " : "") + Json(r.failures[k]);
        j += "], " + std::string(numbers) + ", \"received\": " + Json(r.received);
        if (!r.report.empty())
            j += ", \"report\": " + Json(r.report);
        j += "}";
    }
    std::size_t passed = 0;
    for (const auto& r : results)
        passed += r.outcome == RunResult::Outcome::Passed;
    return j + "\n  ],\n  \"passed\": " + std::to_string(passed) + ",\n  \"total\": " + std::to_string(results.size())
        + ",\n  \"exit_code\": " + std::to_string(BatchExitCode(results)) + "\n}\n";
}

} // namespace korvalin::runner
