#include "gdbserver/session.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace korvalin::gdb {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendHex(std::string& out, std::uint8_t b)
{
    out += HexDigits[b >> 4];
    out += HexDigits[b & 0x0F];
}

std::string ToHex(std::string_view bytes)
{
    std::string out;
    for (char c : bytes)
        AppendHex(out, static_cast<std::uint8_t>(c));
    return out;
}

// An "O" packet: text for the user's GDB console, hex-encoded. Built by appending, as GCC 12
// at -O3 misreads a literal prefixed to a temporary string as an overlapping copy.
std::string ConsoleOutput(std::string_view text)
{
    std::string out = "O";
    out += ToHex(text);
    return out;
}

// What the user is told when the chip was reset under the debugger (the kit's button, RESET
// on the line) or at the end of a programming cycle; the chip then halts at the reset vector.
std::string_view RestartNotice(StopEvent::Kind kind, bool whileHalted)
{
    if (kind == StopEvent::Programmed)
        return whileHalted ? "Der Chip wurde neu programmiert, während er angehalten war, und startet von vorn.\n"
                           : "Der Chip wurde neu programmiert und startet von vorn.\n";
    return whileHalted ? "Der Chip wurde zurückgesetzt, während er angehalten war, und startet von vorn.\n"
                       : "Der Chip wurde zurückgesetzt und startet von vorn.\n";
}

// Pairs of hex digits to bytes; nothing on an odd length or a non-hex character.
std::optional<std::string> FromHex(std::string_view hex)
{
    if (hex.size() % 2)
        return std::nullopt;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// A whole field of 1 to 8 hex digits.
std::optional<std::uint32_t> ParseHex(std::string_view s)
{
    if (s.empty() || s.size() > 8)
        return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// "a,b" or "a,b:rest" split at the separators.
struct Fields {
    std::string_view a, b, rest;
    bool hasRest = false;
};
std::optional<Fields> Split(std::string_view s, bool withRest)
{
    const auto comma = s.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    Fields f;
    f.a = s.substr(0, comma);
    std::string_view tail = s.substr(comma + 1);
    if (withRest) {
        const auto colon = tail.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        f.rest = tail.substr(colon + 1);
        f.hasRest = true;
        tail = tail.substr(0, colon);
    }
    f.b = tail;
    return f;
}

// Binary data of X and vFlashWrite: '}' escapes the next byte, xored with 0x20.
std::optional<std::string> Unescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '}') {
            out += s[i];
            continue;
        }
        if (++i == s.size())
            return std::nullopt;
        out += static_cast<char>(s[i] ^ 0x20);
    }
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

const std::string Error = "E01";
const std::string Ok = "OK";

// The memory map that lets gdb's load write the flash in pages with vFlash packets. Only what
// the chip has: an address outside is an error, so that gdb's unwinding ends at the top of
// the stack instead of reading a made-up caller from memory that is not there.
const std::string MemoryMapXml = "<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                                 "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                                 "<memory-map>\n"
                                 "<memory type=\"flash\" start=\"0x0\" length=\"0x2000\">\n"
                                 "<property name=\"blocksize\">0x40</property>\n"
                                 "</memory>\n"
                                 "<memory type=\"ram\" start=\"0x800000\" length=\"0x260\"/>\n"
                                 "<memory type=\"ram\" start=\"0x810000\" length=\"0x200\"/>\n"
                                 "</memory-map>\n";

const std::string MonitorHelp = "Befehle des virtuellen Kits:\n"
                                "  monitor help    diese Hilfe\n"
                                "  monitor reset   Chip zurücksetzen, angehalten bei 0x0000\n";

// One of avr-gdb's address spaces as the chip has it.
struct Space {
    enum Kind : std::uint8_t { Flash, Data, Eeprom } kind;
    std::uint32_t base;
    std::uint32_t size;
};
constexpr Space Spaces[] = {
    {Space::Flash, 0, Target::FlashSize},
    {Space::Data, Session::DataOffset, Target::DataSize},
    {Space::Eeprom, Session::EepromOffset, Target::EepromSize},
};

// The space holding `addr`, or none.
const Space* SpaceAt(std::uint32_t addr)
{
    for (const Space& s : Spaces)
        if (addr >= s.base && addr - s.base < s.size)
            return &s;
    return nullptr;
}

} // namespace

std::uint8_t Checksum(std::string_view payload)
{
    unsigned sum = 0;
    for (char c : payload)
        sum += static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(sum);
}

std::string Frame(std::string_view payload)
{
    std::string body;
    body.reserve(payload.size() + 4);
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            body += '}';
            body += static_cast<char>(c ^ 0x20);
        } else {
            body += c;
        }
    }
    std::string out = "$" + body + "#";
    AppendHex(out, Checksum(body));
    return out;
}

Session::Session(Target& target)
    : target_(target)
{
}

void Session::connected()
{
    disconnected();
    opened_ = true;
    started_ = false;
    closed_ = false;
    running_ = false;
    noAck_ = false;
    replyUnacked_ = false;
    state_ = State::Idle;
    lastPacket_.clear();
    lastSent_.clear();
    lastStop_ = "S05";
    unseenRestart_.reset();
}

void Session::refuse(std::string reason)
{
    refusal_ = "E." + std::move(reason);
}

void Session::disconnected()
{
    opened_ = false;
    if (!attached_)
        return;
    clearPoints();
    attached_ = running_ = false;
    flashImage_.clear();
    flashDirty_ = false;
    target_.detach();
}

void Session::close()
{
    closed_ = true;
    if (onClose)
        onClose();
}

void Session::clearPoints()
{
    for (const auto& [addr, kinds] : breakpoints_)
        target_.setBreakpoint(addr, false);
    breakpoints_.clear();
    for (std::uint32_t a = 0; a < Target::DataSize; ++a)
        if (watchKinds(a))
            target_.setWatch(static_cast<std::uint16_t>(a), 0);
    watches_.clear();
    watchCounts_ = {};
}

void Session::sendPacket(std::string_view payload)
{
    lastSent_ = Frame(payload);
    replyUnacked_ = !noAck_;
    if (send)
        send(lastSent_);
}

void Session::received(std::string_view bytes)
{
    if (opened_ && !bytes.empty() && !closed_ && !started_) {
        // Whatever reaches 127.0.0.1 can connect, a web page's request included: only a
        // debugger's first bytes open a session, and only then does the chip halt for it.
        if (!opensSession(bytes[0])) {
            close();
            return;
        }
        started_ = true;
        if (refusal_.empty()) {
            attached_ = true;
            target_.attach();
        }
    }
    if (closed_ || !opened_)
        return;
    for (char c : bytes) {
        if (closed_)
            return; // what came after k or D is not for this session
        if (c == '$' && (state_ == State::Sum1 || state_ == State::Sum2)) {
            // The checksum never came: that packet is refused, this one starts.
            if (!noAck_ && send)
                send("-");
            state_ = State::Idle;
        }
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                packet_.clear();
                overflow_ = false;
                dataSum_ = 0;
                state_ = State::Data;
            } else if (c == '\x03') {
                interrupt();
            } else if (c == '-' && !noAck_ && !lastSent_.empty() && send) {
                send(lastSent_);
            } else if (c == '+') {
                replyUnacked_ = false;
            }
            break; // line noise between packets is dropped
        case State::Data:
            if (c == '#') {
                state_ = State::Sum1;
            } else if (c == '$') {
                packet_.clear(); // a packet cut short: the new one counts
                overflow_ = false;
                dataSum_ = 0;
            } else {
                dataSum_ = static_cast<std::uint8_t>(dataSum_ + static_cast<std::uint8_t>(c));
                if (packet_.size() < MaxPacket)
                    packet_ += c;
                else
                    overflow_ = true; // kept out, but the checksum counts it
            }
            break;
        case State::Sum1:
            sum_ = HexValue(c) * 16;
            state_ = HexValue(c) < 0 ? State::Idle : State::Sum2;
            if (state_ == State::Idle && !noAck_ && send)
                send("-");
            break;
        case State::Sum2:
            state_ = State::Idle;
            if (HexValue(c) < 0 || sum_ + HexValue(c) != dataSum_) {
                if (!noAck_) {
                    if (send)
                        send("-"); // gdb sends it again
                    break;
                }
            }
            packetDone();
            break;
        }
    }
}

void Session::packetDone()
{
    // gdb sends a request again when our '+' was late (the event loop was held up), and sends
    // nothing new before it has our reply and has acknowledged it. So the same request while
    // our reply is unacknowledged is that retransmission: carried out once, and gdb skips a
    // reply it sees where it waits for an acknowledgement.
    if (!noAck_ && replyUnacked_ && packet_ == lastPacket_ && !overflow_) {
        if (send)
            send(lastSent_);
        return;
    }
    if (!noAck_ && send)
        send("+");
    if (overflow_) {
        lastPacket_.clear();
        sendPacket(Error);
        return;
    }
    lastPacket_ = packet_;
    const bool wasAckMode = !noAck_;
    const std::optional<std::string> reply = refusal_.empty() ? command(packet_) : refusal_;
    if (reply) {
        // QStartNoAckMode's OK itself still goes out in ack mode; the switch is after it.
        if (wasAckMode && noAck_)
            lastSent_.clear();
        sendPacket(*reply);
    }
}

std::optional<std::string> Session::command(std::string_view p)
{
    if (p.empty())
        return std::string();
    const std::string_view args = p.substr(1);
    switch (p[0]) {
    case '?': return lastStop_;
    case 'g': return args.empty() ? registersReply() : std::string();
    case 'G': return setRegisters(args);
    case 'p': return readRegister(args);
    case 'P': return writeRegister(args);
    case 'm': return readMemory(args);
    case 'M': return writeMemory(args, false);
    case 'X': return writeMemory(args, true);
    case 'c':
    case 'C':
    case 's':
    case 'S':
        // An address to resume at is not used by gdb for this target; a signal is ignored.
        if (p[0] == 'c' || p[0] == 's') {
            if (!args.empty()) {
                const auto addr = ParseHex(args);
                if (!addr || *addr >= Target::FlashSize)
                    return Error;
                Registers r = target_.registers();
                r.pc = *addr & ~1u;
                target_.setRegisters(r);
            }
        } else if (!ParseHex(args.substr(0, args.find(';')))) {
            return Error;
        }
        return resume(p[0] == 's' || p[0] == 'S');
    case 'k':
        target_.reset();
        disconnected();
        close();
        return std::nullopt;
    case 'D':
        if (!args.empty() && args != ";1")
            return Error;
        sendPacket(Ok);
        disconnected();
        close();
        return std::nullopt;
    case 'H': return (args.size() >= 2 && (args[0] == 'g' || args[0] == 'c')) ? Ok : Error;
    case 'T': return Ok; // the one thread is alive
    case 'Z':
    case 'z': return point(args, p[0] == 'Z');
    case 'q':
    case 'Q': return query(p);
    case 'v': return vPacket(p);
    default: return std::string(); // unknown: the empty reply says so
    }
}

std::optional<std::string> Session::resume(bool step)
{
    if (const auto restart = std::exchange(unseenRestart_, std::nullopt)) {
        // gdb still shows the chip as it was before the reset: this stop shows the reset
        // vector instead of running from a PC that no longer holds.
        sendPacket(ConsoleOutput(RestartNotice(*restart, true)));
        lastStop_ = stopReply({*restart, 0});
        return lastStop_;
    }
    if (step) {
        lastStop_ = stopReply(target_.step());
        return lastStop_;
    }
    running_ = true;
    target_.resume();
    return std::nullopt;
}

// gdb's "next" over a line: steps here while the PC stays in [start, end), instead of a round
// trip per instruction; a delay of 100 ms is tens of thousands of them. A breakpoint or a
// watchpoint in the range stops it. After a bounded number of steps the stop is reported
// inside the range, where gdb goes on stepping, so that the window stays responsive.
std::string Session::rangeStep(std::uint32_t start, std::uint32_t end)
{
    StopEvent e;
    for (int i = 0; i < RangeStepLimit; ++i) {
        e = target_.step();
        if (e.kind != StopEvent::Step)
            break;
        const std::uint32_t pc = target_.registers().pc;
        if (pc < start || pc >= end)
            break;
        if (breakpoints_.contains(static_cast<std::uint16_t>(pc))) {
            e = {StopEvent::Breakpoint, 0};
            break;
        }
    }
    lastStop_ = stopReply(e);
    return lastStop_;
}

void Session::interrupt()
{
    if (!running_)
        return;
    target_.halt();
    if (!running_)
        return; // it stopped by itself on the way and has said so
    running_ = false;
    lastStop_ = stopReply({StopEvent::Interrupt, 0});
    sendPacket(lastStop_);
}

void Session::stopped(const StopEvent& event)
{
    const bool restart = event.kind == StopEvent::Reset || event.kind == StopEvent::Programmed;
    if (!running_) {
        // Halted, gdb waits for no stop reply: it hears of the reset at the next resume.
        if (restart && unseenRestart_ != StopEvent::Programmed)
            unseenRestart_ = event.kind;
        return;
    }
    running_ = false;
    if (restart)
        sendPacket(ConsoleOutput(RestartNotice(event.kind, false)));
    lastStop_ = stopReply(event);
    sendPacket(lastStop_);
}

std::string Session::stopReply(const StopEvent& e) const
{
    switch (e.kind) {
    case StopEvent::Interrupt: return "T02";
    case StopEvent::Breakpoint: {
        const auto pc = static_cast<std::uint16_t>(target_.registers().pc);
        const auto it = breakpoints_.find(pc);
        const bool hardware = it != breakpoints_.end() && !(it->second & 1);
        return hardware ? "T05hwbreak:;" : "T05swbreak:;";
    }
    case StopEvent::WatchRead:
    case StopEvent::WatchWrite: {
        // The watchpoint that asked for this access names the kind: a write to an address
        // under "access" is an awatch, under "write" a watch.
        const bool write = e.kind == StopEvent::WatchWrite;
        const auto& n = watchCounts_[std::min<std::uint32_t>(e.dataAddress, Target::DataSize - 1)];
        const char* kind = n[write ? 0 : 1] ? (write ? "watch" : "rwatch") : n[2] ? "awatch" : nullptr;
        if (!kind)
            return "T05";
        std::string r = "T05";
        r += kind;
        r += ':';
        char addr[16];
        const auto [end, ec] = std::to_chars(addr, addr + sizeof addr, DataOffset + e.dataAddress, 16);
        r.append(addr, end);
        return r + ";";
    }
    case StopEvent::Step:
    case StopEvent::Reset:
    case StopEvent::Programmed: break;
    }
    return "T05";
}

std::string Session::registersReply()
{
    const Registers r = target_.registers();
    std::string out;
    for (std::uint8_t b : r.r)
        AppendHex(out, b);
    AppendHex(out, r.sreg);
    AppendHex(out, static_cast<std::uint8_t>(r.sp));
    AppendHex(out, static_cast<std::uint8_t>(r.sp >> 8));
    for (int i = 0; i < 4; ++i)
        AppendHex(out, static_cast<std::uint8_t>(r.pc >> (8 * i)));
    return out;
}

std::string Session::setRegisters(std::string_view hex)
{
    const auto bytes = FromHex(hex);
    if (!bytes || bytes->size() != 39)
        return Error;
    Registers r;
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes->data());
    std::copy_n(b, 32, r.r.begin());
    r.sreg = b[32];
    r.sp = static_cast<std::uint16_t>(b[33] | (b[34] << 8));
    r.pc = (b[35] | (b[36] << 8) | (b[37] << 16) | (static_cast<std::uint32_t>(b[38]) << 24)) % Target::FlashSize;
    target_.setRegisters(r);
    return Ok;
}

// Register numbers: 0..31 r0..r31 (one byte), 32 SREG (one), 33 SP (two), 34 PC (four).
std::string Session::readRegister(std::string_view args)
{
    const auto n = ParseHex(args);
    if (!n || *n > 34)
        return Error;
    const Registers r = target_.registers();
    std::string out;
    if (*n < 32) {
        AppendHex(out, r.r[*n]);
    } else if (*n == 32) {
        AppendHex(out, r.sreg);
    } else if (*n == 33) {
        AppendHex(out, static_cast<std::uint8_t>(r.sp));
        AppendHex(out, static_cast<std::uint8_t>(r.sp >> 8));
    } else {
        for (int i = 0; i < 4; ++i)
            AppendHex(out, static_cast<std::uint8_t>(r.pc >> (8 * i)));
    }
    return out;
}

std::string Session::writeRegister(std::string_view args)
{
    const auto eq = args.find('=');
    if (eq == std::string_view::npos)
        return Error;
    const auto n = ParseHex(args.substr(0, eq));
    const auto bytes = FromHex(args.substr(eq + 1));
    if (!n || *n > 34 || !bytes)
        return Error;
    const std::size_t size = *n < 33 ? 1 : *n == 33 ? 2 : 4;
    if (bytes->size() != size)
        return Error;
    std::uint32_t v = 0;
    for (std::size_t i = size; i-- > 0;)
        v = (v << 8) | static_cast<std::uint8_t>((*bytes)[i]);
    Registers r = target_.registers();
    if (*n < 32)
        r.r[*n] = static_cast<std::uint8_t>(v);
    else if (*n == 32)
        r.sreg = static_cast<std::uint8_t>(v);
    else if (*n == 33)
        r.sp = static_cast<std::uint16_t>(v);
    else
        r.pc = v % Target::FlashSize;
    target_.setRegisters(r);
    return Ok;
}

std::string Session::readMemory(std::string_view args)
{
    const auto f = Split(args, false);
    if (!f)
        return Error;
    const auto addr = ParseHex(f->a);
    const auto len = ParseHex(f->b);
    if (!addr || !len || *len > MaxPacket / 2)
        return Error;
    const Space* space = SpaceAt(*addr);
    if (!space)
        return *len ? Error : std::string();
    // A read reaching past the memory's end returns what lies before it.
    const std::uint32_t from = *addr - space->base;
    const std::uint32_t to = std::min(space->size, from + *len);
    std::string out;
    out.reserve(2 * (to - from));
    for (std::uint32_t a = from; a < to; ++a) {
        const auto at = static_cast<std::uint16_t>(a);
        AppendHex(out,
            space->kind == Space::Flash      ? target_.readFlash(at)
                : space->kind == Space::Data ? target_.readData(at)
                                             : target_.readEeprom(at));
    }
    return out;
}

std::string Session::writeMemory(std::string_view args, bool binary)
{
    const auto f = Split(args, true);
    if (!f)
        return Error;
    const auto addr = ParseHex(f->a);
    const auto len = ParseHex(f->b);
    const auto bytes = binary ? Unescape(f->rest) : FromHex(f->rest);
    if (!addr || !len || !bytes || bytes->size() != *len)
        return Error;
    // The whole range must lie in one writable memory: nothing is written otherwise. The
    // sum is taken wide, so that a range wrapping past 2^32 is refused too.
    const Space* space = SpaceAt(*addr);
    if (!space)
        return Error;
    const std::uint32_t from = *addr - space->base;
    if (std::uint64_t {from} + *len > space->size)
        return Error;
    if (*len == 0)
        return Ok; // gdb's probe for binary writes
    if (space->kind == Space::Flash)
        return Error; // the flash is written by load (vFlash packets) only
    if (space->kind == Space::Eeprom) {
        target_.writeEeprom(static_cast<std::uint16_t>(from), {bytes->begin(), bytes->end()});
        return Ok;
    }
    for (std::uint32_t i = 0; i < *len; ++i)
        target_.writeData(static_cast<std::uint16_t>(from + i), static_cast<std::uint8_t>((*bytes)[i]));
    return Ok;
}

std::string Session::point(std::string_view args, bool insert)
{
    // "type,addr,kind" and possibly ";cond..." lists, which are not offered and refused.
    if (args.size() < 2 || args[1] != ',' || args.find(';') != std::string_view::npos)
        return Error;
    const int type = args[0] - '0';
    const auto f = Split(args.substr(2), false);
    if (type < 0 || type > 4 || !f)
        return Error;
    const auto addr = ParseHex(f->a);
    const auto len = ParseHex(f->b);
    if (!addr || !len)
        return Error;
    if (type <= 1) {
        if (*addr >= Target::FlashSize || (*addr & 1))
            return Error;
        const auto a = static_cast<std::uint16_t>(*addr);
        const std::uint8_t bit = type == 0 ? 1 : 2;
        std::uint8_t& kinds = breakpoints_[a];
        kinds = insert ? (kinds | bit) : (kinds & ~bit);
        target_.setBreakpoint(a, kinds != 0);
        if (!kinds)
            breakpoints_.erase(a);
        return Ok;
    }
    // Watchpoints: the data space only; gdb watches flash and EEPROM by itself if it must.
    if (*addr < DataOffset || *addr - DataOffset >= Target::DataSize || *len == 0
        || *len > Target::DataSize - (*addr - DataOffset))
        return Error;
    const Watch w {type, *addr - DataOffset, *len};
    if (insert) {
        // The same watch again is counted, not stored twice; a flood of distinct ones ends
        // at a bound.
        const auto it = watches_.find(w);
        if (it == watches_.end() && watches_.size() >= MaxWatches)
            return Error;
        ++watches_[w];
    } else {
        const auto it = watches_.find(w);
        if (it == watches_.end())
            return Ok; // removing what is not there changes nothing
        if (--it->second == 0)
            watches_.erase(it);
    }
    for (std::uint32_t a = w.addr; a < w.addr + w.len; ++a) {
        unsigned& count = watchCounts_[a][static_cast<std::size_t>(type - 2)];
        count = insert ? count + 1 : count - 1;
        target_.setWatch(static_cast<std::uint16_t>(a), watchKinds(a));
    }
    return Ok;
}

// Read and write bits of the watches on one data address.
std::uint8_t Session::watchKinds(std::uint32_t addr) const
{
    const auto& n = watchCounts_[addr];
    return static_cast<std::uint8_t>((n[0] || n[2] ? 2 : 0) | (n[1] || n[2] ? 1 : 0));
}

std::optional<std::string> Session::query(std::string_view p)
{
    if (StartsWith(p, "qSupported")) {
        char size[16];
        const auto [end, ec] = std::to_chars(size, size + sizeof size, MaxPacket, 16);
        return "PacketSize=" + std::string(size, end) + ";swbreak+;hwbreak+;qXfer:memory-map:read+;QStartNoAckMode+";
    }
    if (p == "QStartNoAckMode") {
        noAck_ = true;
        return Ok;
    }
    if (p == "qAttached")
        return "1";
    if (p == "qC")
        return "QC1";
    if (p == "qfThreadInfo")
        return "m1";
    if (p == "qsThreadInfo")
        return "l";
    if (p == "qOffsets")
        return "Text=0;Data=0;Bss=0";
    if (p == "qSymbol::")
        return Ok;
    if (StartsWith(p, "qRcmd,"))
        return monitor(p.substr(6));
    if (StartsWith(p, "qXfer:memory-map:read::"))
        return memoryMap(p.substr(23));
    return std::string();
}

std::string Session::memoryMap(std::string_view args)
{
    const auto f = Split(args, false);
    if (!f)
        return Error;
    const auto offset = ParseHex(f->a);
    const auto len = ParseHex(f->b);
    if (!offset || !len || *len == 0)
        return Error;
    if (*offset >= MemoryMapXml.size())
        return "l";
    const std::size_t n = std::min<std::size_t>({*len, MaxPacket - 1, MemoryMapXml.size() - *offset});
    const bool last = *offset + n >= MemoryMapXml.size();
    std::string reply(1, last ? 'l' : 'm');
    reply.append(MemoryMapXml, *offset, n);
    return reply;
}

std::string Session::monitor(std::string_view hex)
{
    const auto text = FromHex(hex);
    if (!text)
        return Error;
    if (*text == "reset") {
        target_.reset();
        lastStop_ = "T05";
        sendPacket(ConsoleOutput("Chip zurückgesetzt, angehalten bei 0x0000\n"));
        return Ok;
    }
    // Text for the user goes out as console output; an error reply would only make gdb
    // report a protocol error.
    if (*text == "help") {
        sendPacket(ConsoleOutput(MonitorHelp));
        return Ok;
    }
    sendPacket(ConsoleOutput("Unbekannter Befehl. \"monitor help\" zeigt die bekannten.\n"));
    return Ok;
}

std::optional<std::string> Session::vPacket(std::string_view p)
{
    if (p == "vCont?")
        return "vCont;c;C;s;S;t;r";
    if (StartsWith(p, "vCont;")) {
        // The first action decides: there is only the one thread.
        const std::string_view action = p.substr(6, p.find_first_of(":;", 6) - 6);
        if (!action.empty() && action[0] == 'r') {
            const auto f = Split(action.substr(1), false);
            const auto start = f ? ParseHex(f->a) : std::nullopt;
            const auto end = f ? ParseHex(f->b) : std::nullopt;
            if (!start || !end)
                return Error;
            return rangeStep(*start, *end);
        }
        if (action == "t")
            return Ok; // the one thread is halted already
        if (action == "c" || (action.size() == 3 && action[0] == 'C' && ParseHex(action.substr(1))))
            return resume(false);
        if (action == "s" || (action.size() == 3 && action[0] == 'S' && ParseHex(action.substr(1))))
            return resume(true);
        return Error;
    }
    if (p == "vCtrlC") {
        sendPacket(Ok);
        interrupt();
        return std::nullopt;
    }
    if (StartsWith(p, "vFlashErase:"))
        return flashErase(p.substr(12));
    if (StartsWith(p, "vFlashWrite:"))
        return flashWrite(p.substr(12));
    if (p == "vFlashDone")
        return flashDone();
    return std::string();
}

std::string Session::flashErase(std::string_view args)
{
    const auto f = Split(args, false);
    if (!f)
        return Error;
    const auto addr = ParseHex(f->a);
    const auto len = ParseHex(f->b);
    if (!addr || !len || *addr >= Target::FlashSize || *len > Target::FlashSize - *addr)
        return Error;
    if (flashImage_.empty()) {
        flashImage_.resize(Target::FlashSize);
        for (std::uint32_t i = 0; i < Target::FlashSize; ++i)
            flashImage_[i] = target_.readFlash(static_cast<std::uint16_t>(i));
    }
    std::fill_n(flashImage_.begin() + *addr, *len, std::uint8_t {0xFF});
    flashDirty_ = true;
    return Ok;
}

std::string Session::flashWrite(std::string_view args)
{
    const auto colon = args.find(':');
    if (colon == std::string_view::npos || flashImage_.empty())
        return Error; // gdb erases before it writes
    const auto addr = ParseHex(args.substr(0, colon));
    const auto bytes = Unescape(args.substr(colon + 1));
    if (!addr || !bytes || *addr >= Target::FlashSize || bytes->size() > Target::FlashSize - *addr)
        return Error;
    std::copy(bytes->begin(), bytes->end(), flashImage_.begin() + *addr);
    flashDirty_ = true;
    return Ok;
}

std::string Session::flashDone()
{
    if (flashDirty_)
        target_.programFlash(flashImage_);
    flashImage_.clear();
    flashDirty_ = false;
    lastStop_ = "T05";
    return Ok;
}

} // namespace korvalin::gdb
