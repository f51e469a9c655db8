#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::runner {

// Text as typed on a command line or in a scenario, with C escapes: \n \r \t \\ \" \xHH.
// nullopt and a German reason for a broken escape.
std::optional<std::string> Unescape(std::string_view text, std::string& error);
// Bytes for a message: in double quotes, with the escapes above for what does not print.
std::string Quoted(std::string_view bytes);

// One line of a scenario: something done to the kit at a chip time, or something the run
// must show. Times are milliseconds of chip time from power-on.
struct Step {
    enum class Kind {
        Pot, // potentiometer held at `value` volts
        PotSweep, // the potentiometer turns by itself again
        Pin, // PB0 (through RTS) or PB2 (through TXD, the button) driven to `high`
        Reset, // the reset button, held (`high` false) or let go
        Send, // `text` sent to the chip on PB2
        WaitText, // `text` received, after the previous wait's text, by `at`
        ExpectLevel, // `pin` at `high` at `at`
        ExpectPeriod, // `pin`'s mean period over [from, at] in ms
        ExpectFrequency, // in Hz
        ExpectDuty, // in percent
        ExpectVolts, // the voltage on `pin` at `at`
        ExpectSleep, // the chip asleep (`high` false: awake) at `at`
    };
    Kind kind = Kind::Pot;
    int line = 0;
    std::string source; // the line as written, for messages
    double at = 0; // when it happens, is checked, or the span ends; NaN: the run's end
    // The span's start for period, frequency and duty cycle; with `at` NaN, the program's start.
    double from = 0;
    int pin = 0;
    bool high = true;
    std::string text;
    double value = 0;
    double tolerance = 0; // absolute, in the value's unit, unless relative
    bool relative = false; // tolerance is a share of value

    bool action() const { return kind <= Kind::Send; }
    bool spanned() const
    {
        return kind == Kind::ExpectPeriod || kind == Kind::ExpectFrequency || kind == Kind::ExpectDuty;
    }
    // The allowed range holds `measured`.
    bool within(double measured) const;
};

struct Scenario {
    std::vector<Step> steps;
    // The latest time a step names; 0 when none does.
    double lastTime() const;
    bool needsRecording() const;
};

// Every line checked before anything runs; the first error names its line.
struct ScenarioParse {
    Scenario scenario;
    std::string error; // "Zeile 3: ..." or empty
};
ScenarioParse ParseScenario(std::string_view text);

} // namespace korvalin::runner
