#include "runner/options.h"

#include "isp/fusecycle.h"
#include "storage/filewriter.h"
#include "upload/heximage.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace korvalin::runner {

namespace {

// Beyond anything a scenario, an EEPROM image or a text to send holds.
constexpr qint64 MaxInputBytes = 1 << 20;

std::optional<double> ParseNumber(std::string s)
{
    for (char& c : s)
        if (c == ',')
            c = '.';
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> ParseSeconds(const std::string& s, std::string& error, const char* option)
{
    std::string text = s;
    if (text.size() > 1 && text.back() == 's')
        text.pop_back();
    const auto v = ParseNumber(text);
    if (!v)
        error = std::string(option) + " braucht Sekunden, nicht \"" + s + "\"";
    else if (*v < 0)
        error = std::string(option) + ": negative Zeit " + s;
    else
        return *v * 1000;
    return std::nullopt;
}

std::optional<std::uint8_t> ParseHexByte(const std::string& s)
{
    std::string digits = s;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.size() == 1)
        digits = "0" + digits;
    return HexToByte(digits);
}

std::optional<avr::Attiny85::Fuses> ParseFuses(const std::string& s)
{
    const auto preset = [](const FusePreset& p) { return avr::Attiny85::Fuses {p.low, p.high, p.extended}; };
    if (s == "1mhz" || s == "1MHz" || s == "1MHZ")
        return preset(Fuses1MHz);
    if (s == "8mhz" || s == "8MHz" || s == "8MHZ")
        return preset(Fuses8MHz);
    const auto first = s.find(':');
    const auto second = first == std::string::npos ? first : s.find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const auto low = ParseHexByte(s.substr(0, first));
    const auto high = ParseHexByte(s.substr(first + 1, second - first - 1));
    const auto ext = ParseHexByte(s.substr(second + 1));
    if (!low || !high || !ext)
        return std::nullopt;
    // Only SELFPRGEN exists in the extended byte; the other bits read as 1.
    return avr::Attiny85::Fuses {*low, *high, static_cast<std::uint8_t>(*ext | 0xFE)};
}

// A whole input file, refusing what is not a regular file (a FIFO would block).
std::optional<std::string> ReadInput(const std::string& path, std::string& error)
{
    const FileCheck check = CheckFile(path);
    if (check.kind != FileCheck::Kind::Regular) {
        error = path + ": " + (check.kind == FileCheck::Kind::Missing ? "Datei nicht gefunden" : check.reason);
        return std::nullopt;
    }
    QFile file(QString::fromStdString(check.target.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        error = path + ": lässt sich nicht öffnen (" + file.errorString().toStdString() + ")";
        return std::nullopt;
    }
    const QByteArray content = file.read(MaxInputBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        error = path + ": Lesefehler (" + file.errorString().toStdString() + ")";
        return std::nullopt;
    }
    if (content.size() > MaxInputBytes) {
        error = path + ": größer als 1 MiB";
        return std::nullopt;
    }
    return content.toStdString();
}

// The EEPROM's content: raw bytes (at most 512), or an Intel HEX file as avr-objcopy makes
// of a program's .eeprom section.
std::optional<std::vector<std::uint8_t>> ParseEeprom(
    const std::string& path, const std::string& content, std::string& error)
{
    if (!content.empty() && content[0] == ':') {
        const HexParse parse = ParseHex(content);
        if (!parse.error.isEmpty()) {
            error = path + ": " + parse.error.toStdString();
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(avr::EepromBytes, 0xFF);
        for (const auto& r : parse.records) {
            if (r.type != 0x00)
                continue;
            if (r.address + r.data.size() > bytes.size()) {
                error = path + ": Adresse jenseits 512 Bytes EEPROM";
                return std::nullopt;
            }
            std::copy(r.data.begin(), r.data.end(), bytes.begin() + r.address);
        }
        return bytes;
    }
    if (content.size() > static_cast<std::size_t>(avr::EepromBytes)) {
        error = path + ": " + std::to_string(content.size()) + " Bytes, das EEPROM hat 512";
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(content.begin(), content.end());
}

std::string CheckOutput(const std::optional<std::string>& path)
{
    if (!path)
        return {};
    const FileCheck check = CheckFile(*path);
    return check.kind == FileCheck::Kind::Refused ? *path + ": " + check.reason + ", wird nicht überschrieben"
                                                  : std::string();
}

} // namespace

ParsedOptions ParseOptions(const std::vector<std::string>& args)
{
    ParsedOptions out;
    Options& o = out.options;
    RunSetup& s = o.setup;
    std::string& error = out.error;

    const auto text
        = [&error](const std::string& value) -> std::optional<std::string> { return Unescape(value, error); };
    // A text to look for in what arrives: an empty one would match at once.
    const auto searched = [&](const std::string& value, const char* option, std::vector<std::string>& into) {
        const auto bytes = text(value);
        if (bytes && bytes->empty())
            error = std::string(option) + " braucht einen Text";
        else if (bytes)
            into.push_back(*bytes);
        return bytes && !bytes->empty();
    };
    using Handler = std::function<bool(const std::string&)>;
    // Options that take a value; the handler says whether the value is sound.
    const std::map<std::string, Handler> valued {
        {"--time",
            [&](const std::string& v) {
                const auto ms = ParseSeconds(v, error, "--time");
                if (ms) {
                    s.timeMs = *ms;
                    o.timeGiven = true;
                }
                return ms.has_value();
            }},
        {"--fuses",
            [&](const std::string& v) {
                const auto f = ParseFuses(v);
                if (!f)
                    error = "--fuses braucht 1mhz, 8mhz oder LOW:HIGH:EXT in Hex (62:DF:FF), nicht \"" + v + "\"";
                else
                    s.fuses = *f;
                return f.has_value();
            }},
        {"--eeprom", [&](const std::string& v) { return o.eepromFile = v, true; }},
        {"--baud",
            [&](const std::string& v) {
                const auto b = ParseNumber(v);
                if (!b || *b != std::floor(*b) || *b < 50 || *b > 1'000'000) {
                    error = "--baud braucht eine Rate von 50 bis 1000000, nicht \"" + v + "\"";
                    return false;
                }
                s.baud = static_cast<int>(*b);
                return true;
            }},
        {"--send",
            [&](const std::string& v) {
                const auto bytes = text(v);
                if (bytes)
                    s.sends.push_back({RunSetup::Send::AtStart, *bytes});
                return bytes.has_value();
            }},
        {"--send-file",
            [&](const std::string& v) {
                return o.sendFiles.push_back({RunSetup::Send::AtStart, v}), true;
            }},
        {"--send-at",
            [&](const std::string& v) {
                const auto colon = v.find(':');
                if (colon == std::string::npos) {
                    error = "--send-at braucht SEKUNDEN:TEXT, nicht \"" + v + "\"";
                    return false;
                }
                const auto at = ParseSeconds(v.substr(0, colon), error, "--send-at");
                const auto bytes = at ? text(v.substr(colon + 1)) : std::nullopt;
                if (bytes)
                    s.sends.push_back({*at, *bytes});
                return bytes.has_value();
            }},
        {"--pot",
            [&](const std::string& v) {
                std::string number = v;
                if (number.size() > 1 && (number.back() == 'V' || number.back() == 'v'))
                    number.pop_back();
                const auto volts = ParseNumber(number);
                if (!volts || *volts < 0 || *volts > 5) {
                    error = "--pot braucht eine Spannung von 0 bis 5 V, nicht \"" + v + "\"";
                    return false;
                }
                s.potVolts = *volts;
                return true;
            }},
        {"--vcd", [&](const std::string& v) { return o.vcdFile = v, true; }},
        {"--serial-log", [&](const std::string& v) { return o.serialLogFile = v, true; }},
        {"--expect", [&](const std::string& v) { return searched(v, "--expect", s.expects); }},
        {"--fail", [&](const std::string& v) { return searched(v, "--fail", s.fails); }},
        {"--scenario", [&](const std::string& v) { return o.scenarioFile = v, true; }},
        {"--junit", [&](const std::string& v) { return o.junitFile = v, true; }},
        {"--jobs",
            [&](const std::string& v) {
                const auto n = ParseNumber(v);
                if (!n || *n != std::floor(*n) || *n < 1 || *n > 256) {
                    error = "--jobs braucht eine Zahl von 1 bis 256, nicht \"" + v + "\"";
                    return false;
                }
                o.jobs = static_cast<int>(*n);
                return true;
            }},
    };
    const std::map<std::string, bool*> flags {{"--hex", &o.hexOutput}, {"--json", &o.json}, {"--report", &s.report},
        {"--help", &o.help}, {"-h", &o.help}, {"--version", &o.version}};

    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            o.programs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        if (const auto flag = flags.find(name); flag != flags.end()) {
            if (eq != std::string::npos) {
                error = name + " nimmt keinen Wert";
                return out;
            }
            *flag->second = true;
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            error = "unbekannte Option " + name;
            return out;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " braucht einen Wert";
            return out;
        }
        if (!option->second(value)) {
            if (error.empty())
                error = name + ": ungültiger Wert \"" + value + "\"";
            return out;
        }
    }
    if (o.help || o.version)
        return out;
    if (o.programs.empty())
        error = "kein Programm angegeben (eine oder mehrere HEX-Dateien)";
    else if (o.programs.size() > 1 && (o.vcdFile || o.serialLogFile))
        error = std::string(o.vcdFile ? "--vcd" : "--serial-log") + " gilt nur für ein einzelnes Programm";
    return out;
}

std::string LoadInputs(Options& o)
{
    std::string error;
    RunSetup& s = o.setup;
    if (o.scenarioFile) {
        const auto text = ReadInput(*o.scenarioFile, error);
        if (!text)
            return error;
        ScenarioParse parse = ParseScenario(*text);
        if (!parse.error.empty())
            return *o.scenarioFile + ", " + parse.error;
        s.scenario = std::move(parse.scenario);
        const double last = s.scenario.lastTime();
        if (!o.timeGiven)
            s.timeMs = std::max(s.timeMs, last);
        else if (last > s.timeMs)
            for (const auto& step : s.scenario.steps)
                if (step.at > s.timeMs)
                    return *o.scenarioFile + ", Zeile " + std::to_string(step.line)
                        + ": liegt nach dem Ende der Laufzeit (--time " + std::to_string(s.timeMs / 1000).substr(0, 6)
                        + " s)";
    }
    for (const auto& send : s.sends) {
        if (o.timeGiven && send.atMs > s.timeMs)
            return "--send-at: liegt nach dem Ende der Laufzeit (--time)";
        s.timeMs = std::max(s.timeMs, send.atMs);
    }
    if (o.eepromFile) {
        const auto content = ReadInput(*o.eepromFile, error);
        const auto bytes = content ? ParseEeprom(*o.eepromFile, *content, error) : std::nullopt;
        if (!bytes)
            return error;
        s.eeprom = *bytes;
    }
    for (const auto& file : o.sendFiles) {
        const auto content = ReadInput(file.path, error);
        if (!content)
            return error;
        s.sends.push_back({file.atMs, *content});
    }
    for (const auto* path : {&o.vcdFile, &o.serialLogFile, &o.junitFile})
        if (const auto why = CheckOutput(*path); !why.empty())
            return why;
    s.record = o.vcdFile || s.scenario.needsRecording();
    return {};
}

std::string HelpText()
{
    return R"(Aufruf: korvalin-run [OPTIONEN] PROGRAMM.hex ...

Lässt Programme für den ATtiny85 im virtuellen Kit laufen, ohne Fenster: derselbe Chip,
dieselbe Platine (Poti, RC-Filter, serielle Leitung) wie in Korvalin, so schnell es geht.
Was der Chip auf PB1 sendet, erscheint auf der Standardausgabe.

Ein Lauf:
  --time SEKUNDEN       Chipzeit (Vorgabe 2)
  --fuses WERT          1mhz (ab Werk), 8mhz oder LOW:HIGH:EXT in Hex, z. B. E2:D6:FE
  --eeprom DATEI        EEPROM-Inhalt (roh, höchstens 512 Bytes, oder Intel-HEX);
                        sonst gelöscht
  --baud N              Rate der seriellen Leitung, 8N1 (Vorgabe 9600)
  --hex                 empfangene Bytes als Hex ausgeben
  --send TEXT           TEXT an den Chip senden (PB2), sobald das Programm läuft;
                        \n \r \t \\ \" \xHH
  --send-file DATEI     den Inhalt der Datei senden, sobald das Programm läuft
  --send-at SEK:TEXT    TEXT bei SEK Sekunden senden
  --pot VOLT            Poti (PB3) fest auf VOLT; sonst dreht es sich wie im Fenster
  --vcd DATEI           Aufnahme der Pins als VCD schreiben (wie der Logikanalysator)
  --serial-log DATEI    empfangene Bytes zusätzlich in DATEI schreiben
  --report              Zustand des Chips am Ende: Pins, Register, Takt, Schlaf

Erwartungen:
  --expect TEXT         TEXT muss kommen (mehrfach: in dieser Reihenfolge); bestanden,
                        sobald alle da sind
  --fail TEXT           nicht bestanden, sobald TEXT kommt
  --scenario DATEI      Szenario: Poti, Tasten, Reset, Senden, Warten, Pins prüfen
                        (siehe man korvalin-run)

Viele Programme (eine Zeile je Programm, parallel auf allen Kernen):
  --junit DATEI         Ergebnisse als JUnit-XML
  --json                Ergebnisse als JSON auf der Standardausgabe
  --jobs N              höchstens N Läufe gleichzeitig

  -h, --help            diese Hilfe
  --version             Version

Rückgabewert: 0 bestanden (ohne Erwartungen: Lauf beendet), 1 eine Erwartung nicht
erfüllt, 2 falscher Aufruf oder ungültige Eingabe (HEX-Datei, Szenario, Option).
)";
}

} // namespace korvalin::runner
