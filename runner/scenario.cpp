#include "runner/scenario.h"

#include "upload/heximage.h"
#include "virtualkit/kitboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

namespace korvalin::runner {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

struct Token {
    enum class Kind { Word, Number, Text, Colon, PlusMinus, Percent } kind;
    std::string text; // as written; words lowercased in `word`
    std::string word;
    double number = 0;
};

bool IsPlusMinus(std::string_view s, std::size_t i, std::size_t& length)
{
    for (std::string_view sign : {std::string_view("\xC2\xB1"), std::string_view("+/-"), std::string_view("+-")})
        if (s.substr(i, sign.size()) == sign) {
            length = sign.size();
            return true;
        }
    return false;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Splits a line into words, numbers (a dot or a comma as the decimal mark), quoted texts and
// the signs ":", "±" and "%"; a number and its unit may be written together ("500ms").
bool Tokenize(std::string_view s, std::vector<Token>& out, std::string& error)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        std::size_t signLength = 0;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '"')
                j += s[j] == '\\' ? 2 : 1;
            if (j >= s.size()) {
                error = "Text ohne schließendes \"";
                return false;
            }
            const auto text = Unescape(s.substr(i + 1, j - i - 1), error);
            if (!text)
                return false;
            out.push_back({Token::Kind::Text, *text, {}, 0});
            i = j + 1;
        } else if (c == ':') {
            out.push_back({Token::Kind::Colon, ":", {}, 0});
            ++i;
        } else if (c == '%') {
            out.push_back({Token::Kind::Percent, "%", {}, 0});
            ++i;
        } else if (IsPlusMinus(s, i, signLength)) {
            out.push_back({Token::Kind::PlusMinus, "±", {}, 0});
            i += signLength;
        } else if (IsDigit(c) || ((c == '-' || c == '.') && i + 1 < s.size() && IsDigit(s[i + 1]))) {
            std::size_t j = i + 1;
            while (j < s.size() && (IsDigit(s[j]) || s[j] == '.' || s[j] == ','))
                ++j;
            std::string number(s.substr(i, j - i));
            std::replace(number.begin(), number.end(), ',', '.');
            char* end = nullptr;
            const double v = std::strtod(number.c_str(), &end);
            if (end != number.c_str() + number.size() || !std::isfinite(v)) {
                error = "keine Zahl: " + number;
                return false;
            }
            out.push_back({Token::Kind::Number, std::string(s.substr(i, j - i)), {}, v});
            i = j;
        } else {
            std::size_t j = i;
            while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r' && s[j] != ':' && s[j] != '"'
                && s[j] != '%' && s[j] != '#' && !IsPlusMinus(s, j, signLength))
                ++j;
            const std::string_view word = s.substr(i, j - i);
            out.push_back({Token::Kind::Word, std::string(word), Lower(word), 0});
            i = j;
        }
    }
    return true;
}

// Units of one quantity, as factors to its base unit.
using Units = std::map<std::string, double>;
const Units TimeUnits {{"s", 1000.0}, {"ms", 1.0}, {"us", 1e-3}, {"\xC2\xB5s", 1e-3}};
const Units FrequencyUnits {{"hz", 1.0}, {"khz", 1e3}, {"mhz", 1e6}};
const Units VoltUnits {{"v", 1.0}, {"mv", 1e-3}};

const char* UnitList(const Units& units)
{
    if (&units == &TimeUnits)
        return "s, ms oder µs";
    if (&units == &FrequencyUnits)
        return "Hz, kHz oder MHz";
    return "V oder mV";
}

// Thrown inside the line parser, caught per line: the reason, without the line number.
struct Refusal {
    std::string why;
};

class LineParser {
public:
    explicit LineParser(std::vector<Token> tokens)
        : tokens_(std::move(tokens))
    {
    }

    Step parse()
    {
        Step step;
        const std::string first = word("bei, warte oder erwarte");
        if (first == "bei") {
            step.at = time();
            take(Token::Kind::Colon, "\":\" nach der Zeit");
            action(step);
        } else if (first == "warte") {
            keyword({"auf"});
            step.kind = Step::Kind::WaitText;
            step.text = text();
            keyword({"bis"});
            step.at = time();
        } else if (first == "erwarte") {
            expectation(step);
        } else {
            throw Refusal {"unbekannter Befehl \"" + tokens_[0].text + "\" (bei, warte oder erwarte)"};
        }
        if (pos_ < tokens_.size())
            throw Refusal {"unerwartet: \"" + tokens_[pos_].text + "\""};
        return step;
    }

private:
    void action(Step& step)
    {
        const std::string what = word("poti, PB0, PB2, taste, reset oder sende");
        if (what == "poti") {
            if (peekWord() == "dreht") {
                ++pos_;
                step.kind = Step::Kind::PotSweep;
                return;
            }
            step.kind = Step::Kind::Pot;
            step.value = quantity(VoltUnits);
            if (step.value < 0 || step.value > KitBoard::Vcc)
                throw Refusal {"das Poti gibt 0 bis 5 V, nicht " + Number(step.value) + " V"};
        } else if (what == "taste" || what == "reset") {
            const bool pressed = keyword({"drücken", "druecken", "loslassen"}) != "loslassen";
            step.kind = what == "taste" ? Step::Kind::Pin : Step::Kind::Reset;
            step.pin = 2;
            step.high = !pressed; // the button pulls PB2 low
        } else if (what == "sende") {
            step.kind = Step::Kind::Send;
            step.text = text();
        } else if (const int pin = pinNumber(what); pin >= 0) {
            if (pin != 0 && pin != 2)
                throw Refusal {"das Kit treibt nur PB0 (über RTS) und PB2 (über TXD), nicht " + tokens_[pos_ - 1].text};
            step.kind = Step::Kind::Pin;
            step.pin = pin;
            step.high = level();
        } else {
            throw Refusal {
                "unbekannte Handlung \"" + tokens_[pos_ - 1].text + "\" (poti, PB0, PB2, taste, reset, sende)"};
        }
    }

    void expectation(Step& step)
    {
        const std::string what = word("einen Pin, schläft oder wach");
        if (what == "schläft" || what == "schlaeft" || what == "wach") {
            step.kind = Step::Kind::ExpectSleep;
            step.high = what != "wach";
            keyword({"bei"});
            step.at = time();
            return;
        }
        step.pin = pinNumber(what);
        if (step.pin < 0)
            throw Refusal {
                "unbekannte Erwartung \"" + tokens_[pos_ - 1].text + "\" (PB0 bis PB4, RESET, schläft, wach)"};
        const std::string measure = word("hoch, tief, periode, frequenz, tastgrad oder spannung");
        if (measure == "periode" || measure == "frequenz" || measure == "tastgrad") {
            const Units* units = nullptr;
            if (measure == "periode") {
                step.kind = Step::Kind::ExpectPeriod;
                units = &TimeUnits;
                step.value = quantity(*units);
            } else if (measure == "frequenz") {
                step.kind = Step::Kind::ExpectFrequency;
                units = &FrequencyUnits;
                step.value = quantity(*units);
            } else {
                step.kind = Step::Kind::ExpectDuty;
                step.value = number();
                take(Token::Kind::Percent, "\"%\" nach dem Tastgrad");
            }
            if (step.value <= 0 && step.kind != Step::Kind::ExpectDuty)
                throw Refusal {measure + " muss größer als 0 sein"};
            tolerance(step, units);
            span(step);
        } else if (measure == "spannung") {
            if (step.pin != 0 && step.pin != 3 && step.pin != 4)
                throw Refusal {"Spannungen gibt es an PB0, PB3 und PB4"};
            step.kind = Step::Kind::ExpectVolts;
            step.value = quantity(VoltUnits);
            tolerance(step, &VoltUnits);
            keyword({"bei"});
            step.at = time();
        } else {
            --pos_;
            step.kind = Step::Kind::ExpectLevel;
            step.high = level();
            keyword({"bei"});
            step.at = time();
        }
    }

    // "± 5 %" (of the value; for a duty cycle, percentage points) or "± 2 ms" in the value's units.
    void tolerance(Step& step, const Units* units)
    {
        take(Token::Kind::PlusMinus, "\"±\" (oder +-) mit der Toleranz");
        const double v = number();
        if (v < 0)
            throw Refusal {"die Toleranz ist negativ"};
        if (next(Token::Kind::Percent)) {
            ++pos_;
            step.relative = units != nullptr;
            step.tolerance = units ? v / 100.0 : v;
        } else if (units) {
            step.tolerance = v * unit(*units, v);
        } else {
            take(Token::Kind::Percent, "\"%\" nach der Toleranz");
        }
    }

    // "von 0 s bis 2 s", or nothing: the whole run.
    void span(Step& step)
    {
        if (pos_ >= tokens_.size()) {
            step.from = 0;
            step.at = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        keyword({"von"});
        step.from = time();
        keyword({"bis"});
        step.at = time();
        if (step.at <= step.from)
            throw Refusal {"die Spanne endet nicht nach ihrem Anfang"};
    }

    bool level()
    {
        const std::string l = keyword({"hoch", "tief", "high", "low"});
        return l == "hoch" || l == "high";
    }

    static int pinNumber(const std::string& w)
    {
        if (w == "reset")
            return 5;
        if (w.size() == 3 && w[0] == 'p' && w[1] == 'b' && w[2] >= '0' && w[2] <= '5')
            return w[2] - '0';
        return -1;
    }

    double time()
    {
        const double t = quantity(TimeUnits);
        if (t < 0)
            throw Refusal {"negative Zeit " + Number(t / 1000) + " s"};
        return t;
    }

    double quantity(const Units& units)
    {
        const double v = number();
        return v * unit(units, v);
    }

    double unit(const Units& units, double v)
    {
        if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::Kind::Word)
            throw Refusal {"Einheit fehlt nach " + Number(v) + " (" + UnitList(units) + ")"};
        const auto it = units.find(tokens_[pos_].word);
        if (it == units.end())
            throw Refusal {"unbekannte Einheit \"" + tokens_[pos_].text + "\" (" + UnitList(units) + ")"};
        ++pos_;
        return it->second;
    }

    double number() { return take(Token::Kind::Number, "eine Zahl").number; }

    std::string text() { return take(Token::Kind::Text, "ein Text in \"...\"").text; }

    std::string word(const char* wanted) { return take(Token::Kind::Word, wanted).word; }

    std::string peekWord() const { return next(Token::Kind::Word) ? tokens_[pos_].word : std::string(); }

    std::string keyword(std::initializer_list<const char*> words)
    {
        std::string list;
        for (const char* w : words)
            list += (list.empty() ? "" : " oder ") + std::string(w);
        const std::string w = word(list.c_str());
        for (const char* k : words)
            if (w == k)
                return w;
        throw Refusal {list + " erwartet, nicht \"" + tokens_[pos_ - 1].text + "\""};
    }

    bool next(Token::Kind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }

    const Token& take(Token::Kind kind, const char* wanted)
    {
        if (pos_ >= tokens_.size())
            throw Refusal {std::string(wanted) + " fehlt am Zeilenende"};
        if (tokens_[pos_].kind != kind)
            throw Refusal {std::string(wanted) + " erwartet, nicht \"" + tokens_[pos_].text + "\""};
        return tokens_[pos_++];
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<std::string> Unescape(std::string_view text, std::string& error)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i >= text.size()) {
            error = "\\ am Ende des Texts";
            return std::nullopt;
        }
        switch (text[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case 'x': {
            const auto byte = HexToByte(text.substr(i + 1, 2));
            if (!byte) {
                error = "\\x braucht zwei Hex-Ziffern";
                return std::nullopt;
            }
            out.push_back(static_cast<char>(*byte));
            i += 2;
            break;
        }
        default: error = std::string("unbekanntes Zeichen nach \\: ") + text[i]; return std::nullopt;
        }
    }
    return out;
}

std::string Quoted(std::string_view bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out.push_back(c); // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

bool Step::within(double measured) const
{
    const double allowed = relative ? std::abs(value) * tolerance : tolerance;
    // A hair of slack for values that come out of sums of picoseconds.
    return std::abs(measured - value) <= allowed * (1 + 1e-12) + 1e-12;
}

double Scenario::lastTime() const
{
    double last = 0;
    for (const auto& s : steps)
        if (!std::isnan(s.at))
            last = std::max(last, s.at);
    return last;
}

bool Scenario::needsRecording() const
{
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.spanned(); });
}

ScenarioParse ParseScenario(std::string_view text)
{
    ScenarioParse out;
    int number = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (end == text.size() && line.empty())
            break;
        if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3); // a byte order mark from an editor
        std::vector<Token> tokens;
        std::string error;
        const auto fail = [&](const std::string& why) {
            out.scenario.steps.clear();
            out.error = "Zeile " + std::to_string(number) + ": " + why;
        };
        if (!Tokenize(line, tokens, error)) {
            fail(error);
            return out;
        }
        if (tokens.empty())
            continue;
        try {
            Step step = LineParser(std::move(tokens)).parse();
            step.line = number;
            std::string_view source = line;
            while (!source.empty() && (source.back() == '\r' || source.back() == ' ' || source.back() == '\t'))
                source.remove_suffix(1);
            while (!source.empty() && (source.front() == ' ' || source.front() == '\t'))
                source.remove_prefix(1);
            step.source = source;
            out.scenario.steps.push_back(std::move(step));
        } catch (const Refusal& r) {
            fail(r.why);
            return out;
        }
    }
    return out;
}

} // namespace korvalin::runner
