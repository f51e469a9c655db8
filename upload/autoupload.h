#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace korvalin {

class Clock;

// "Automatisch hochladen": watches the HEX file that was read last and says when it is to be
// uploaded again. A compiler writes its output in steps; a half-written file must not go into
// the chip, so a change counts once the file has rested for SettleMs and ends with the end
// record. A file that rests without one for GiveUpMs is taken all the same, so that the
// listing shows what is wrong with it. Never while a cycle runs: a change made then is taken
// after it.
class AutoUpload {
public:
    static constexpr double SettleMs = 100;
    static constexpr double GiveUpMs = 2000;
    // How often the window asks.
    static constexpr int PollMs = 40;

    explicit AutoUpload(Clock& clock)
        : clock_(clock)
    {
    }

    // The file as it is now is the one the chip holds: the run has just read it.
    void read(const std::filesystem::path& file);
    // True when `file` is to be uploaded now. A file other than the one read last is only
    // taken note of.
    bool due(bool cycleRunning);

private:
    struct State {
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const State&) const = default;
    };
    static std::optional<State> stateOf(const std::filesystem::path& file);
    static bool whole(const std::filesystem::path& file);

    Clock& clock_;
    std::filesystem::path file_;
    std::optional<State> read_; // as the last run read it
    std::optional<State> seen_; // as the last look found it
    double seenSince_ = 0;
};

} // namespace korvalin
