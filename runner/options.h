#pragma once

#include "runner/run.h"

#include <optional>
#include <string>
#include <vector>

namespace korvalin::runner {

// The command line as given, checked for form; files are read by LoadInputs.
struct Options {
    std::vector<std::string> programs;
    RunSetup setup; // without the files' contents
    bool timeGiven = false;
    std::optional<std::string> eepromFile;
    struct SendFile {
        double atMs;
        std::string path;
    };
    std::vector<SendFile> sendFiles;
    std::optional<std::string> scenarioFile;
    std::optional<std::string> vcdFile;
    std::optional<std::string> serialLogFile;
    std::optional<std::string> junitFile;
    bool json = false;
    bool hexOutput = false;
    int jobs = 0; // 0: one per core
    bool help = false;
    bool version = false;

    // More than one program, or results wanted as a file or JSON: one line per program.
    bool batch() const { return programs.size() > 1 || junitFile || json; }
};

struct ParsedOptions {
    Options options;
    std::string error; // German, for standard error; empty when the line is sound
};
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// Reads the scenario, the EEPROM and the files to send, checks the output paths and the
// scenario's times against --time: everything that can refuse a run before anything runs or
// is written. Empty, or the German reason.
std::string LoadInputs(Options& options);

std::string HelpText();

} // namespace korvalin::runner
