/*
 * Renders a capture as Value Change Dump text, either into a string or into a file. Emit walks the
 * capture once: it writes the header and one wire declaration per lane, then the starting levels
 * under $dumpvars, then a timestamp and a change line per edge, and finally a timestamp at the
 * capture's end. All output goes through Out, which collects text into chunks of about a megabyte
 * and hands them to whatever sink it is given. VcdText gives it a sink that appends to a string.
 * WriteVcd gives it the safe writer's sink and turns a failed write into a German message for the
 * user.
 */
#include "logicanalyzer/vcd.h"

#include "storage/filewriter.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

namespace korvalin::logic {

namespace {

constexpr Picos Microsecond = 1'000'000;
// One printable character per lane as its identifier code.
constexpr char Codes[Lanes] = {'!', '"', '%', '&', '\'', '('};

// Text in chunks to a sink that may fail; after a failure nothing more is written.
class Out {
public:
    // Out keeps only a reference to the sink, so the sink must outlive it; both callers create the
    // sink before the Out and keep it for the whole emission.
    explicit Out(const FileSink& sink)
        : sink_(sink)
    {
        buffer_.reserve(Chunk + 64);
    }
    void text(std::string_view s)
    {
        buffer_.append(s);
        // A flush happens only once the buffer reaches the chunk size, so every sink call except
        // the last carries at least a chunk.
        if (buffer_.size() >= Chunk)
            flush();
    }
    void number(std::int64_t n)
    {
        char digits[24];
        // Twenty-four characters hold any 64-bit value with its sign, so to_chars never runs out
        // of room. This call does not flush; the next text or change call does.
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        buffer_.append(digits, end);
    }
    void change(bool high, int lane)
    {
        buffer_.push_back(high ? '1' : '0');
        buffer_.push_back(Codes[lane]);
        buffer_.push_back('\n');
        if (buffer_.size() >= Chunk)
            flush();
    }
    bool flush()
    {
        // After one failed sink call ok_ stays false, and later buffers are discarded without
        // being written. The return value tells whether every write so far succeeded.
        if (ok_ && !buffer_.empty())
            ok_ = sink_(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok_;
    }

private:
    static constexpr std::size_t Chunk = std::size_t {1} << 20;
    const FileSink& sink_;
    std::string buffer_;
    bool ok_ = true;
};

const char* UnitName(Picos unit)
{
    // Only the four units VcdUnit can return occur here; the default case covers 1 ps.
    switch (unit) {
    case 1000: return "1 ns";
    case 100: return "100 ps";
    case 10: return "10 ps";
    default: return "1 ps";
    }
}

void Emit(const Capture& c, std::time_t date, Out& out)
{
    const Picos unit = VcdUnit(c);
    const Picos origin = VcdOrigin(c);
    std::tm utc {};
    gmtime_r(&date, &utc);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    out.text("$date\n    ");
    out.text(when);
    out.text("\n$end\n$version\n    Korvalin " KORVALIN_VERSION " logic analyzer\n$end\n$comment\n"
             "    Pins of the virtual kit's ATtiny85; RESET is PB5.\n$end\n$timescale ");
    out.text(UnitName(unit));
    out.text(" $end\n$scope module attiny85 $end\n");
    for (int lane = 0; lane < Lanes; ++lane) {
        out.text("$var wire 1 ");
        out.text(std::string_view(&Codes[lane], 1));
        out.text(" ");
        out.text(LaneName(lane));
        out.text(" $end\n");
    }
    out.text("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int lane = 0; lane < Lanes; ++lane)
        out.change((c.firstLevels() >> lane) & 1, lane);
    out.text("$end\n");

    Picos written = 0;
    const auto stamp = [&](Picos t, bool exact) {
        // The PC's lines change between the chip's clock edges: to the nearest unit, never
        // before a time already written.
        const Picos at = std::max(written, exact ? (t - origin) / unit : (t - origin + unit / 2) / unit);
        // A timestamp line appears only when the time moves on. Edges within one unit share it,
        // and edges at time 0 fall under the #0 already written.
        if (at != written) {
            written = at;
            out.text("#");
            out.number(at);
            out.text("\n");
        }
    };
    const std::size_t n = c.size();
    for (std::size_t i = 0; i < n; ++i) {
        stamp(c.time(i), c.onClock(i));
        const int lane = c.lane(i);
        out.change((c.levelsAfter(i) >> lane) & 1, lane);
    }
    // The end of the capture, when it lasted beyond the last edge.
    const Picos end = (c.endTime() - origin) / unit;
    // The end is truncated like a clock edge. No timestamp is written when the end lies within the
    // unit of the last one written.
    if (end > written) {
        out.text("#");
        out.number(end);
        out.text("\n");
    }
}

std::string Reason(int error)
{
    // Access and permission errors get their own wording; any other errno goes through ErrorText.
    return error == EACCES || error == EPERM ? "keine Schreibberechtigung" : ErrorText(error);
}

std::string Failed(const std::string& path, const std::string& reason)
{
    return "Die Aufnahme konnte nicht als \u201E" + path + "\u201C gespeichert werden: " + reason
        + ". Die Aufnahme bleibt erhalten.";
}

} // namespace

Picos VcdOrigin(const Capture& capture)
{
    const Picos first = capture.firstTime();
    // The time rounds down to a whole microsecond, toward negative infinity for negative times:
    // 2'500'000 ps gives 2'000'000, and -1 gives -1'000'000.
    return first >= 0 ? first / Microsecond * Microsecond : -((-first + Microsecond - 1) / Microsecond) * Microsecond;
}

Picos VcdUnit(const Capture& capture)
{
    // The origin is a whole microsecond, so an edge's offset from it divides as its time does.
    Picos unit = 1000;
    const std::size_t n = capture.size();
    // Each clock edge can only make the unit finer, and the loop stops once it reaches 1 ps. For
    // an edge at 31'250 ps, 1000 and 100 leave a remainder but 10 divides it, so the unit becomes
    // 10 ps. A capture without clock edges keeps 1 ns.
    for (std::size_t i = 0; i < n && unit > 1; ++i) {
        if (!capture.onClock(i))
            continue;
        const Picos t = capture.time(i);
        while (unit > 1 && t % unit != 0)
            unit /= 10;
    }
    return unit;
}

std::string VcdText(const Capture& capture, std::time_t date)
{
    std::string text;
    // This sink never fails, so the string ends up holding the whole file.
    const FileSink sink = [&text](const char* data, std::size_t size) {
        text.append(data, size);
        return true;
    };
    Out out(sink);
    Emit(capture, date, out);
    // Without this final flush, the last partial chunk would stay in the buffer.
    out.flush();
    return text;
}

std::string WriteVcd(const Capture& capture, const std::string& path, std::time_t date)
{
    const WriteResult result = WriteFileSafely(path, [&](const FileSink& sink) {
        Out out(sink);
        Emit(capture, date, out);
        out.flush();
    });
    if (result)
        return {};
    // This is a write that failed after the checks passed: the message uses the errno's text when
    // there is one, otherwise the writer's own message.
    if (result.outcome != WriteResult::Outcome::Refused)
        return Failed(path, result.code != 0 ? Reason(result.code) : result.error);
    switch (result.refusal) {
    case FileCheck::Refusal::Folder: return Failed(path, Reason(EISDIR));
    case FileCheck::Refusal::DanglingLink: return Failed(path, "die Verknüpfung führt ins Leere");
    case FileCheck::Refusal::Unreachable: return Failed(path, Reason(result.code));
    case FileCheck::Refusal::WriteProtected: return Failed(path, "die Datei ist schreibgeschützt");
    // Both cases fall through to the generic not-a-regular-file message after the switch.
    case FileCheck::Refusal::NotRegular:
    case FileCheck::Refusal::None: break;
    }
    return Failed(path, "das ist keine gewöhnliche Datei");
}

} // namespace korvalin::logic
