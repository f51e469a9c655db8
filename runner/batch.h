#pragma once

#include "runner/run.h"

#include <functional>
#include <string>
#include <vector>

namespace korvalin::runner {

// Every file on its own new chip, `jobs` runs at a time (one thread each). `inOrder` hears of
// each result in the order of the files, as soon as it and all before it are in.
std::vector<RunResult> RunBatch(const RunSetup& setup, const std::vector<std::string>& files, int jobs,
    const std::function<void(std::size_t index, const RunResult&)>& inOrder = {});

// "hallo.hex: bestanden (0,512 s)", with further failures on indented lines.
std::string ResultLine(const std::string& file, const RunResult& result);
// "3 von 5 bestanden, 1 nicht bestanden, 1 abgelehnt"
std::string Summary(const std::vector<RunResult>& results);
// The exit status of them all: the worst one.
int BatchExitCode(const std::vector<RunResult>& results);

// JUnit XML as CI systems read it: one testsuite, one testcase per file.
std::string JunitXml(
    const std::string& suite, const std::vector<std::string>& files, const std::vector<RunResult>& results);
// The same for scripts.
std::string ResultsJson(const std::vector<std::string>& files, const std::vector<RunResult>& results);

} // namespace korvalin::runner
