#include "isp/fusedecode.h"

#include "attiny85/serialprogramming.h"
#include "isp/fusecycle.h"

#include <cstdio>

namespace korvalin {

namespace {

bool programmed(std::uint8_t byte, int bit)
{
    return (byte & (1u << bit)) == 0;
}

std::string hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

std::string flag(bool on, const char* meaning)
{
    return on ? std::string("programmiert: ") + meaning : std::string("nicht programmiert");
}

struct Source {
    const char* name;
    double hz; // 0: set by a crystal or an external clock
};

Source clockSource(std::uint8_t low)
{
    switch (low & 0x0F) {
    case 0x0: return {"externer Takt an PB3", 0};
    case 0x1: return {"PLL 16 MHz", 16e6};
    case 0x2: return {"interner RC-Oszillator 8 MHz", 8e6};
    case 0x3: return {"ATtiny15-Modus 6,4 MHz", 6.4e6};
    case 0x4: return {"interner Oszillator 128 kHz", 128e3};
    case 0x6: return {"Uhrenquarz 32,768 kHz", 32768};
    case 0x5:
    case 0x7: return {"reserviert", 0};
    case 0x8:
    case 0x9: return {"Keramikresonator 0,4 bis 0,9 MHz", 0};
    case 0xA:
    case 0xB: return {"Quarz 0,9 bis 3 MHz", 0};
    case 0xC:
    case 0xD: return {"Quarz 3 bis 8 MHz", 0};
    default: return {"Quarz über 8 MHz", 0};
    }
}

std::string frequencyText(double hz)
{
    char text[32];
    if (hz >= 1e6)
        std::snprintf(text, sizeof text, "%g MHz", hz / 1e6);
    else
        std::snprintf(text, sizeof text, "%g kHz", hz / 1e3);
    std::string s = text;
    for (auto& c : s)
        if (c == '.')
            c = ',';
    return s;
}

std::string startUpText(std::uint8_t low)
{
    const int cksel = low & 0x0F;
    const int sut = (low >> 4) & 0x03;
    const char* const rc[4] = {"6 CK + 14 CK", "6 CK + 14 CK + 4 ms", "6 CK + 14 CK + 64 ms", "reserviert"};
    const char* const pll[4]
        = {"1K CK + 14 CK + 4 ms", "16K CK + 14 CK + 4 ms", "1K CK + 14 CK + 64 ms", "16K CK + 14 CK + 64 ms"};
    const char* const watch[4] = {"1K CK + 4 ms", "1K CK + 64 ms", "32K CK + 64 ms", "reserviert"};
    const char* const crystal[8]
        = {"258 CK + 14 CK + 4 ms", "258 CK + 14 CK + 64 ms", "1K CK + 14 CK", "1K CK + 14 CK + 4 ms",
            "1K CK + 14 CK + 64 ms", "16K CK + 14 CK", "16K CK + 14 CK + 4 ms", "16K CK + 14 CK + 64 ms"};
    std::string text;
    if (cksel == 0x1)
        text = pll[sut];
    else if (cksel == 0x6)
        text = watch[sut];
    else if (cksel >= 0x8)
        text = crystal[((cksel & 1) << 2) | sut];
    else if (cksel == 0x5 || cksel == 0x7)
        text = "reserviert";
    else
        text = rc[sut];
    return text + " (SUT " + std::to_string(sut >> 1) + std::to_string(sut & 1) + ")";
}

std::string bodText(std::uint8_t high)
{
    switch (high & 0x07) {
    case 0x7: return "aus";
    case 0x6: return "1,8 V";
    case 0x5: return "2,7 V";
    case 0x4: return "4,3 V";
    default: return "reserviert (" + hex2(high & 0x07u) + ")";
    }
}

} // namespace

std::optional<double> CpuHz(std::uint8_t low)
{
    const Source source = clockSource(low);
    if (source.hz == 0)
        return std::nullopt;
    return programmed(low, 7) ? source.hz / 8 : source.hz;
}

std::vector<FuseField> DecodeFuses(const FuseBytes& f)
{
    const Source source = clockSource(f.low);
    const bool div8 = programmed(f.low, 7);
    std::string system;
    if (const auto hz = CpuHz(f.low))
        system = frequencyText(*hz);
    else
        system = div8 ? "Frequenz der Quelle / 8" : "Frequenz der Quelle";
    return {
        {"Taktquelle", source.name},
        {"Systemtakt", system},
        {"CKDIV8", flag(div8, "Takt / 8")},
        {"Anlaufzeit", startUpText(f.low)},
        {"CKOUT", flag(programmed(f.low, 6), "Takt an PB4")},
        {"RSTDISBL",
            flag(programmed(f.high, 7), "RESET ist Port-Pin PB5, Programmieren über diese Leitungen unmöglich")},
        {"DWEN", flag(programmed(f.high, 6), "debugWIRE an")},
        {"SPIEN",
            programmed(f.high, 5) ? "programmiert: serielles Programmieren an"
                                  : "nicht programmiert: serielles Programmieren aus"},
        {"WDTON", flag(programmed(f.high, 4), "Watchdog immer an")},
        {"EESAVE", flag(programmed(f.high, 3), "EEPROM bleibt beim Löschen")},
        {"BODLEVEL", bodText(f.high)},
        {"SELFPRGEN", flag(programmed(f.extended, 0), "Programm darf Flash schreiben (Bootloader)")},
    };
}

std::vector<std::string> PresetChanges(const FuseBytes& now, const FusePreset& preset)
{
    const auto before = DecodeFuses(now);
    const auto after = DecodeFuses({preset.low, preset.high, preset.extended});
    std::vector<std::string> changes;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].value != after[i].value)
            changes.push_back(before[i].name + ": " + before[i].value + " → " + after[i].value);
    return changes;
}

SignatureVerdict JudgeSignature(const std::array<std::uint8_t, 3>& s)
{
    struct Known {
        std::uint8_t id[3];
        const char* name;
    };
    static constexpr Known known[] = {
        {{0x1E, 0x92, 0x06}, "ATtiny45"},
        {{0x1E, 0x91, 0x08}, "ATtiny25"},
        {{0x1E, 0x90, 0x07}, "ATtiny13"},
        {{0x1E, 0x91, 0x0A}, "ATtiny2313"},
        {{0x1E, 0x92, 0x0D}, "ATtiny4313"},
        {{0x1E, 0x91, 0x0B}, "ATtiny24"},
        {{0x1E, 0x92, 0x07}, "ATtiny44"},
        {{0x1E, 0x93, 0x0C}, "ATtiny84"},
        {{0x1E, 0x93, 0x0D}, "ATtiny861"},
        {{0x1E, 0x93, 0x07}, "ATmega8"},
        {{0x1E, 0x92, 0x05}, "ATmega48"},
        {{0x1E, 0x93, 0x0A}, "ATmega88"},
        {{0x1E, 0x94, 0x06}, "ATmega168"},
        {{0x1E, 0x95, 0x0F}, "ATmega328P"},
        {{0x1E, 0x95, 0x14}, "ATmega328"},
        {{0x1E, 0x94, 0x03}, "ATmega16"},
        {{0x1E, 0x95, 0x02}, "ATmega32"},
        {{0x1E, 0x95, 0x87}, "ATmega32U4"},
        {{0x1E, 0x98, 0x01}, "ATmega2560"},
    };
    const std::string bytes = hex2(s[0]) + " " + hex2(s[1]) + " " + hex2(s[2]);
    if ((s[0] == 0x00 && s[1] == 0x00 && s[2] == 0x00) || (s[0] == 0xFF && s[1] == 0xFF && s[2] == 0xFF))
        return {false,
            bytes
                + ": keine Antwort: Kit nicht angeschlossen, ohne Strom, oder RESET als Port-Pin (RSTDISBL) "
                  "abgeschaltet"};
    if (s == avr::Signature)
        return {true, bytes + ": ATtiny85"};
    for (const auto& k : known)
        if (s[0] == k.id[0] && s[1] == k.id[1] && s[2] == k.id[2])
            return {false, bytes + ": " + k.name + ", nicht der Chip des Kits"};
    if (s[0] == 0x1E)
        return {false, bytes + ": unbekannter AVR, nicht der Chip des Kits"};
    return {false, bytes + ": keine gültige Signatur (Leitung gestört?)"};
}

std::string LockText(std::uint8_t lock)
{
    switch (lock & 0x03) {
    case 0x3: return "keine Sperre";
    case 0x2: return "LB1: Schreiben gesperrt";
    case 0x0: return "LB1 und LB2: Schreiben und Lesen gesperrt";
    default: return "nur LB2: reserviert, Schreiben gesperrt";
    }
}

} // namespace korvalin
