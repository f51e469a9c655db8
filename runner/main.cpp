// korvalin-run: the virtual kit without a window, for scripts, CI and a class's homework.

#include "logicanalyzer/vcd.h"
#include "runner/batch.h"
#include "runner/options.h"
#include "storage/filewriter.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace korvalin;
using namespace korvalin::runner;

namespace {

int Refuse(const std::string& why)
{
    std::fprintf(stderr, "korvalin-run: %s\n", why.c_str());
    return 2;
}

void Print(std::string_view text, std::FILE* to = stdout)
{
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// Received bytes as two hex digits each, sixteen to a line.
class HexPrinter {
public:
    void operator()(std::string_view bytes)
    {
        std::string out;
        for (const char c : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
            out += std::string(column_ ? " " : "") + hex;
            if (++column_ == 16) {
                out += "\n";
                column_ = 0;
            }
        }
        Print(out);
    }
    void finish()
    {
        if (column_)
            Print("\n");
    }

private:
    int column_ = 0;
};

int Single(const Options& o)
{
    const std::string& file = o.programs.front();
    HexPrinter hex;
    std::string vcdError;
    RunHooks hooks;
    hooks.received = [&](std::string_view bytes) {
        if (o.hexOutput)
            hex(bytes);
        else
            Print(bytes);
    };
    if (o.vcdFile)
        hooks.recorded = [&](const logic::Capture& capture) {
            vcdError = logic::WriteVcd(capture, *o.vcdFile, std::time(nullptr));
        };
    const RunResult r = RunFile(o.setup, file, hooks);
    if (r.outcome == RunResult::Outcome::Refused)
        return Refuse(r.refusal);
    hex.finish();
    int code = r.exitCode();
    if (o.serialLogFile) {
        if (const auto w = WriteFileSafely(*o.serialLogFile, r.received.data(), r.received.size()); !w) {
            std::fprintf(stderr, "korvalin-run: %s\n", w.error.c_str());
            code = 2;
        }
    }
    if (!vcdError.empty()) {
        std::fprintf(stderr, "korvalin-run: %s\n", vcdError.c_str());
        code = 2;
    }
    if (!r.report.empty())
        Print(r.report, stderr);
    for (const auto& f : r.failures)
        std::fprintf(stderr, "korvalin-run: nicht bestanden: %s\n", f.c_str());
    if (r.outcome == RunResult::Outcome::Passed && o.setup.hasExpectations())
        std::fprintf(stderr, "korvalin-run: bestanden bei %.3f s\n", r.reachedMs / 1000);
    return code;
}

int Batch(const Options& o)
{
    const int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const auto results = RunBatch(o.setup, o.programs, jobs, [&](std::size_t i, const RunResult& r) {
        if (!o.json)
            Print(ResultLine(o.programs[i], r));
    });
    if (o.json)
        Print(ResultsJson(o.programs, results));
    else
        Print(Summary(results));
    int code = BatchExitCode(results);
    if (o.junitFile) {
        const std::string suite
            = o.scenarioFile ? std::filesystem::path(*o.scenarioFile).filename().string() : std::string("korvalin-run");
        const std::string xml = JunitXml(suite, o.programs, results);
        if (const auto w = WriteFileSafely(*o.junitFile, xml.data(), xml.size()); !w) {
            std::fprintf(stderr, "korvalin-run: %s\n", w.error.c_str());
            code = 2;
        }
    }
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty())
        return Refuse(parsed.error + "\nHilfe: korvalin-run --help");
    Options& o = parsed.options;
    if (o.help) {
        Print(HelpText());
        return 0;
    }
    if (o.version) {
        Print("korvalin-run " KORVALIN_VERSION "\n");
        return 0;
    }
    if (const std::string error = LoadInputs(o); !error.empty())
        return Refuse(error);
    return o.batch() ? Batch(o) : Single(o);
}
