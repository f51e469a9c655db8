// The remote protocol's framing and commands against a chip in memory: the errors as a
// table of exchanges, the replies avr-gdb relies on, and a fuzz run of the parser.

#include "gdbserver/session.h"

#include <QTest>

#include <random>

using namespace korvalin::gdb;

namespace {

// A chip in memory that records what the session asks of it.
struct FakeTarget final : Target {
    Registers regs;
    std::array<std::uint8_t, FlashSize> flash {};
    std::array<std::uint8_t, DataSize> data {};
    std::array<std::uint8_t, EepromSize> eeprom {};
    std::map<std::uint16_t, bool> breakpoints;
    std::array<std::uint8_t, DataSize> watches {};
    std::vector<std::uint8_t> programmed;
    bool attached = false;
    bool running = false;
    int resets = 0;
    int steps = 0;
    StopEvent nextStep;
    // Where each step leaves the PC, in turn; once used up a step leaves it where it is.
    std::function<std::uint32_t(int step)> stepPc;

    void attach() override { attached = true; }
    void detach() override
    {
        attached = false;
        running = true;
    }
    Registers registers() override { return regs; }
    void setRegisters(const Registers& r) override { regs = r; }
    std::uint8_t readData(std::uint16_t a) override { return data.at(a < DataSize ? a : 0); }
    void writeData(std::uint16_t a, std::uint8_t v) override
    {
        if (a < DataSize)
            data[a] = v;
    }
    std::uint8_t readFlash(std::uint16_t a) override { return flash.at(a); }
    std::uint8_t readEeprom(std::uint16_t a) override { return eeprom.at(a); }
    void writeEeprom(std::uint16_t a, const std::vector<std::uint8_t>& bytes) override
    {
        std::copy(bytes.begin(), bytes.end(), eeprom.begin() + a);
    }
    void programFlash(const std::vector<std::uint8_t>& image) override { programmed = image; }
    void setBreakpoint(std::uint16_t a, bool on) override { breakpoints[a] = on; }
    void setWatch(std::uint16_t a, std::uint8_t kinds) override { watches.at(a) = kinds; }
    void resume() override { running = true; }
    StopEvent step() override
    {
        if (stepPc)
            regs.pc = stepPc(steps);
        ++steps;
        return nextStep;
    }
    void halt() override { running = false; }
    void reset() override { ++resets; }
};

// A session on the fake chip, connected, that keeps what it sends.
struct Wire {
    FakeTarget target;
    Session session {target};
    std::string out;
    Wire()
    {
        session.send = [this](std::string_view b) { out += b; };
        session.connected();
    }
    std::string exchange(std::string_view in)
    {
        out.clear();
        session.received(in);
        return out;
    }
    // A framed packet in, the payload of the reply out ("" when none came), which is
    // acknowledged as gdb does.
    std::string ask(std::string_view payload)
    {
        const std::string reply = exchange(Frame(payload));
        session.received("+");
        const auto start = reply.find('$');
        if (start == std::string::npos)
            return "<none>";
        const auto last = reply.rfind('$');
        return reply.substr(last + 1, reply.size() - last - 4);
    }
};

// A packet framed as gdb sends binary data: escapes already in the payload.
std::string Raw(std::string_view payload)
{
    char sum[3];
    std::snprintf(sum, sizeof sum, "%02x", Checksum(payload));
    // Appended piece by piece: "$" + std::string trips GCC 12's -Wrestrict at -O3.
    std::string frame = "$";
    frame += payload;
    frame += '#';
    frame += sum;
    return frame;
}

// The '+' that acknowledges a packet, then a reply.
std::string Acked(std::string_view payload)
{
    std::string text = "+";
    text += Frame(payload);
    return text;
}

std::string Hex(std::string_view s)
{
    std::string out;
    for (char c : s) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
        out += b;
    }
    return out;
}

} // namespace

class TestGdbProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badInputGetsAnErrorOrEmptyReply_data();
    void badInputGetsAnErrorOrEmptyReply();
    void framingRecoversAndResends();
    void registersInAvrGdbLayout();
    void memorySpaces();
    void stopRepliesNameTheReason();
    void loadWritesTheFlashOnce();
    void noAckModeSkipsChecksums();
    void queriesAvrGdbAsks();
    void detachAndKillLeaveTheChipRunning();
    void firstBytesDecideTheSession_data();
    void firstBytesDecideTheSession();
    void refusedSessionAnswersWithTheReason();
    void retransmissionIsCarriedOutOnce_data();
    void retransmissionIsCarriedOutOnce();
    void rangeStepStaysInTheLine();
    void watchpointFloodStaysExact();
    void fuzzedPacketsNeitherCrashNorHang();
};

void TestGdbProtocol::badInputGetsAnErrorOrEmptyReply_data()
{
    QTest::addColumn<QByteArray>("in"); // framed by the test unless it starts with '$'
    QTest::addColumn<QByteArray>("out"); // whole bytes sent back

    auto row = [](const char* name, const std::string& in, const std::string& out) {
        QTest::newRow(name) << QByteArray::fromStdString(in) << QByteArray::fromStdString(out);
    };
    const std::string err = Acked("E01");
    const std::string empty = Acked("");
    row("bad checksum", "$g#00", "-");
    row("checksum not hex", "$g#z7", "-");
    row("checksum cut short", "$g#6", "");
    row(
        "oversized",
        "$" + std::string(5000, 'm') + "#" +
            [] {
                char b[3];
                std::snprintf(b, sizeof b, "%02x", (5000 * 'm') & 0xFF);
                return std::string(b);
            }(),
        err);
    row("empty packet", Frame(""), empty);
    row("unknown packet", Frame("jump!"), empty);
    row("unknown query", Frame("qFooBar"), empty);
    row("unknown v packet", Frame("vFoo"), empty);
    row("m not hex", Frame("mzz,4"), err);
    row("m without length", Frame("m100"), err);
    row("m address too long", Frame("m123456789,1"), err);
    row("m longer than a packet", Frame("m0,ffff"), err);
    row("m where nothing is", Frame("m9000,4"), err);
    row("M length differs", Frame("M800060,2:ab"), err);
    row("M odd hex", Frame("M800060,1:abc"), err);
    row("M to flash", Frame("M0,1:00"), err);
    row("M across EEPROM end", Frame("M8101ff,2:0000"), err);
    row("X escape at end", Raw("X800060,1:}"), err);
    row("X without data", Frame("X800060,1"), err);
    row("G short", Frame("G00"), err);
    row("p past PC", Frame("p23"), err);
    row("P bad value", Frame("P1=zz"), err);
    row("P wrong size", Frame("P21=00"), err);
    row("P without value", Frame("P1"), err);
    row("Z0 odd address", Frame("Z0,3,2"), err);
    row("Z0 past flash", Frame("Z0,2000,2"), err);
    row("Z1 with condition", Frame("Z1,100,2;X1,0"), err);
    row("Z2 on flash", Frame("Z2,100,1"), err);
    row("Z3 no length", Frame("Z3,800060,0"), err);
    row("Z9", Frame("Z9,0,1"), err);
    row("Z no fields", Frame("Z"), err);
    row("c bad address", Frame("cxyz"), err);
    row("C bad signal", Frame("Cxyz"), err);
    row("D with junk", Frame("Dfoo"), err);
    row("vCont bad action", Frame("vCont;x"), err);
    row("vFlashWrite before erase", Frame("vFlashWrite:0:ab"), err);
    row("vFlashErase past flash", Frame("vFlashErase:1fc0,80"), err);
    row("qRcmd not hex", Frame("qRcmd,zz"), err);
    // gdb reports an error reply to a monitor command as a protocol error: the message is
    // console output, and the command ends.
    row("monitor unknown", Frame(std::string("qRcmd,").append(Hex("explode"))),
        Acked(std::string("O").append(Hex("Unbekannter Befehl. \"monitor help\" zeigt die bekannten.\n")))
            + Frame("OK"));
    // Only the memory the chip has: gdb's unwinding must not find a caller past the stack.
    row("m past the data space", Frame("m800260,2"), err);
    row("m in the gap after the data space", Frame("m80ffff,1"), err);
    row("m past the EEPROM", Frame("m810200,1"), err);
    row("m between flash and data", Frame("m2000,1"), err);
    row("M past the data space", Frame("M800260,1:00"), err);
    row("M across the data space's end", Frame("M80025f,2:0000"), err);
    row("M wrapping past 2^32", Frame("Mffffffff,2:0000"), err);
    row("X wrapping past 2^32", Frame("Xfffffff0,20:" + std::string(32, 'a')), err);
    row("Z2 past the data space", Frame("Z2,800260,1"), err);
    row("Z2 across the data space's end", Frame("Z2,80025f,2"), err);
    row("vCont;r without end", Frame("vCont;r100"), err);
    row("vCont;r not hex", Frame("vCont;rzz,100"), err);
    row("memory map bad offset", Frame("qXfer:memory-map:read::zz,10"), err);
    row("ctrl-c while halted", "\x03", "");
    row("noise between packets", "+abc+", "");
}

void TestGdbProtocol::badInputGetsAnErrorOrEmptyReply()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    Wire w;
    const auto flash = w.target.flash;
    const auto data = w.target.data;
    QCOMPARE(QByteArray::fromStdString(w.exchange(in.toStdString())), out);
    // Nothing was lost or changed, and the chip still halts for the debugger.
    QVERIFY(w.target.flash == flash);
    QVERIFY(w.target.data == data);
    QVERIFY(w.target.programmed.empty());
    QVERIFY(!w.target.running);
    QCOMPARE(w.ask("?"), std::string("S05"));
}

void TestGdbProtocol::framingRecoversAndResends()
{
    Wire w;
    // A packet cut short by the next one: the second counts.
    QCOMPARE(w.exchange("$m0,1$g#67").substr(0, 2), std::string("+$"));
    // A NAK gets the last packet again.
    const std::string reply = w.exchange(Frame("qAttached"));
    QCOMPARE(reply, Acked("1"));
    QCOMPARE(w.exchange("-"), Frame("1"));
    // Escaped bytes in a reply: '#' in a memory map would end the packet.
    QCOMPARE(
        Frame("a#b}c"), std::string("$a}\x03") + "b}]c#" + [] {
            char b[3];
            std::snprintf(b, sizeof b, "%02x",
                Checksum("a}\x03"
                         "b}]c"));
            return std::string(b);
        }());
}

void TestGdbProtocol::registersInAvrGdbLayout()
{
    Wire w;
    w.target.regs.r[0] = 0x11;
    w.target.regs.r[31] = 0x22;
    w.target.regs.sreg = 0x80;
    w.target.regs.sp = 0x025D;
    w.target.regs.pc = 0x1A2; // byte address
    const std::string g = w.ask("g");
    QCOMPARE(g.size(), std::size_t {78});
    QCOMPARE(g.substr(0, 2), std::string("11"));
    QCOMPARE(g.substr(62), std::string("22805d02a2010000"));
    QCOMPARE(w.ask("p22"), std::string("a2010000"));
    QCOMPARE(w.ask("p21"), std::string("5d02"));
    QCOMPARE(w.ask("P22=40000000"), std::string("OK"));
    QCOMPARE(w.target.regs.pc, 0x40u);
    QCOMPARE(w.ask("P20=02"), std::string("OK"));
    QCOMPARE(w.target.regs.sreg, 0x02);
    QCOMPARE(w.ask("G" + g), std::string("OK"));
    QCOMPARE(w.target.regs.pc, 0x1A2u);
}

void TestGdbProtocol::memorySpaces()
{
    Wire w;
    w.target.flash[0x10] = 0xAB;
    w.target.data[0x38] = 0x5A; // PORTB
    w.target.eeprom[0x1FF] = 0x77;
    QCOMPARE(w.ask("m10,1"), std::string("ab"));
    QCOMPARE(w.ask("m800038,1"), std::string("5a"));
    QCOMPARE(w.ask("m8101ff,1"), std::string("77"));
    // A read over a memory's end returns what lies before it.
    QCOMPARE(w.ask("m8101fe,4"), std::string("0077"));
    QCOMPARE(w.ask("M800060,2:1234"), std::string("OK"));
    QCOMPARE(w.target.data[0x61], 0x34);
    QCOMPARE(w.exchange(Raw("X800062,2:}]}\x03")), Acked("OK")); // escaped '}' and '#'
    QCOMPARE(w.target.data[0x62], '}');
    QCOMPARE(w.target.data[0x63], '#');
    QCOMPARE(w.ask("M810000,1:42"), std::string("OK"));
    QCOMPARE(w.target.eeprom[0], 0x42);
    QCOMPARE(w.ask("X0,0:"), std::string("OK")); // gdb's probe for binary writes
}

void TestGdbProtocol::stopRepliesNameTheReason()
{
    Wire w;
    QCOMPARE(w.ask("Z0,100,2"), std::string("OK"));
    QCOMPARE(w.ask("Z1,200,2"), std::string("OK"));
    QCOMPARE(w.target.breakpoints[0x100], true);
    QCOMPARE(w.ask("Z2,800060,2"), std::string("OK"));
    QCOMPARE(w.ask("Z3,800038,1"), std::string("OK"));
    QCOMPARE(w.ask("Z4,800061,1"), std::string("OK"));
    QCOMPARE(w.target.watches[0x60], 2);
    QCOMPARE(w.target.watches[0x61], 3);
    QCOMPARE(w.target.watches[0x38], 1);

    auto stopWith = [&](StopEvent e, std::uint32_t pc = 0) {
        w.target.regs.pc = pc;
        w.ask("c");
        if (!w.session.running())
            return std::string("not running");
        w.out.clear();
        w.session.stopped(e);
        const std::string reply = w.out.substr(1, w.out.size() - 4);
        w.exchange("+");
        return reply;
    };
    QCOMPARE(stopWith({StopEvent::Breakpoint, 0}, 0x100), std::string("T05swbreak:;"));
    QCOMPARE(stopWith({StopEvent::Breakpoint, 0}, 0x200), std::string("T05hwbreak:;"));
    QCOMPARE(stopWith({StopEvent::WatchWrite, 0x60}), std::string("T05watch:800060;"));
    QCOMPARE(stopWith({StopEvent::WatchRead, 0x38}), std::string("T05rwatch:800038;"));
    QCOMPARE(stopWith({StopEvent::WatchRead, 0x61}), std::string("T05awatch:800061;"));
    QCOMPARE(w.ask("?"), std::string("T05awatch:800061;"));

    // Ctrl-C while running, then a single step.
    w.ask("vCont;c");
    QVERIFY(w.target.running);
    QCOMPARE(w.exchange("\x03"), Frame("T02"));
    QVERIFY(!w.target.running);
    w.target.nextStep = {StopEvent::WatchWrite, 0x60};
    QCOMPARE(w.ask("vCont;s:1"), std::string("T05watch:800060;"));

    // Removing one watch leaves the other on the same byte.
    QCOMPARE(w.ask("Z2,800061,1"), std::string("OK"));
    QCOMPARE(w.ask("z4,800061,1"), std::string("OK"));
    QCOMPARE(w.target.watches[0x61], 2);
    QCOMPARE(w.ask("z0,100,2"), std::string("OK"));
    QCOMPARE(w.target.breakpoints[0x100], false);
}

void TestGdbProtocol::loadWritesTheFlashOnce()
{
    Wire w;
    w.target.flash.fill(0x11);
    QCOMPARE(w.ask("vFlashErase:0,80"), std::string("OK"));
    QCOMPARE(w.exchange(Raw("vFlashWrite:0:\x0c\x94}]")), Acked("OK"));
    QVERIFY(w.target.programmed.empty());
    QCOMPARE(w.ask("vFlashDone"), std::string("OK"));
    QCOMPARE(w.target.programmed.size(), std::size_t {Target::FlashSize});
    QCOMPARE(w.target.programmed[2], '}');
    QCOMPARE(w.target.programmed[3], 0xFF); // erased, not written
    QCOMPARE(w.target.programmed[0x80], 0x11); // outside the erased pages: kept
}

void TestGdbProtocol::noAckModeSkipsChecksums()
{
    Wire w;
    QCOMPARE(w.exchange(Frame("QStartNoAckMode")), Acked("OK"));
    QVERIFY(w.session.noAck());
    QCOMPARE(w.exchange("$qAttached#00"), Frame("1"));
    QCOMPARE(w.exchange("-"), std::string()); // no resends without acks
}

void TestGdbProtocol::queriesAvrGdbAsks()
{
    Wire w;
    const std::string supported = w.ask("qSupported:multiprocess+;swbreak+");
    for (const char* feature :
        {"PacketSize=1000", "swbreak+", "hwbreak+", "qXfer:memory-map:read+", "QStartNoAckMode+"})
        QVERIFY2(supported.find(feature) != std::string::npos, feature);
    QCOMPARE(w.ask("qAttached"), std::string("1"));
    QCOMPARE(w.ask("qC"), std::string("QC1"));
    QCOMPARE(w.ask("qfThreadInfo"), std::string("m1"));
    QCOMPARE(w.ask("qsThreadInfo"), std::string("l"));
    QCOMPARE(w.ask("qOffsets"), std::string("Text=0;Data=0;Bss=0"));
    QCOMPARE(w.ask("vCont?"), std::string("vCont;c;C;s;S;t;r"));
    // The memory map in pieces, as gdb reads it.
    std::string map;
    for (int offset = 0;; offset += 64) {
        const std::string part
            = w.ask("qXfer:memory-map:read::" + QByteArray::number(offset, 16).toStdString() + ",40");
        QVERIFY(!part.empty());
        map += part.substr(1);
        if (part[0] == 'l')
            break;
    }
    QVERIFY(map.find("<memory type=\"flash\" start=\"0x0\" length=\"0x2000\">") != std::string::npos);
    QVERIFY(map.find("<memory type=\"ram\" start=\"0x800000\" length=\"0x260\"/>") != std::string::npos);
    QVERIFY(map.find("<memory type=\"ram\" start=\"0x810000\" length=\"0x200\"/>") != std::string::npos);
    QVERIFY(map.find("</memory-map>") != std::string::npos);
    // monitor help: text on gdb's console, then OK.
    QCOMPARE(w.ask("qRcmd," + Hex("help")), std::string("OK"));
    QVERIFY(w.out.starts_with("+$O"));
    QVERIFY(w.out.find(Hex("monitor reset")) != std::string::npos);
    QCOMPARE(w.ask("qRcmd," + Hex("reset")), std::string("OK"));
    QCOMPARE(w.target.resets, 1);
}

void TestGdbProtocol::detachAndKillLeaveTheChipRunning()
{
    Wire w;
    bool closed = false;
    w.session.onClose = [&] { closed = true; };
    w.ask("Z0,100,2");
    w.ask("Z2,800060,1");
    QCOMPARE(w.exchange(Frame("D")), Acked("OK"));
    QVERIFY(closed);
    QVERIFY(w.target.running);
    QCOMPARE(w.target.breakpoints[0x100], false);
    QCOMPARE(w.target.watches[0x60], 0);

    Wire k;
    k.exchange(Frame("k"));
    QCOMPARE(k.target.resets, 1);
    QVERIFY(k.target.running);

    // A client gone in the middle of a packet.
    Wire cut;
    cut.ask("Z0,100,2");
    cut.exchange("$m0,");
    cut.session.disconnected();
    QVERIFY(cut.target.running);
    QCOMPARE(cut.target.breakpoints[0x100], false);
}

void TestGdbProtocol::fuzzedPacketsNeitherCrashNorHang()
{
    // Valid packets of every kind, mutated, and plain noise: under the sanitizers any read
    // past a buffer or overflow ends the run.
    const std::vector<std::string> seeds = {"g", "G" + std::string(78, '0'), "p22", "P22=00000000", "m800060,10",
        "M800060,2:abcd", "X800060,2:ab", "Z0,100,2", "z0,100,2", "Z2,800060,4", "Z4,800038,1", "c", "s", "vCont;c",
        "vCont;s:1", "qSupported:swbreak+", "qXfer:memory-map:read::0,400", "qRcmd,7265736574", "vFlashErase:0,40",
        "vFlashWrite:0:abcd", "vFlashDone", "QStartNoAckMode", "?", "D", "k", "vCtrlC", "Hg0", "T1"};
    std::mt19937 rng(17);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string alphabet = "$#}*+-\x03,:;=0123456789abcdefxXmMgGpPzZcsqvDk";
    Wire w;
    for (int round = 0; round < 20000; ++round) {
        std::string p = seeds[static_cast<std::size_t>(pick(static_cast<int>(seeds.size())))];
        const int edits = pick(4);
        for (int e = 0; e < edits && !p.empty(); ++e) {
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(p.size())));
            switch (pick(4)) {
            case 0: p[at] = alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))]; break;
            case 1: p.erase(at, 1); break;
            case 2: p.insert(at, 1, static_cast<char>(pick(256))); break;
            default: p.insert(at, static_cast<std::size_t>(pick(300)), 'f'); break;
            }
        }
        std::string bytes = pick(8) == 0 ? p : Frame(p);
        if (pick(10) == 0)
            bytes.resize(static_cast<std::size_t>(pick(static_cast<int>(bytes.size()) + 1))); // truncated
        if (pick(50) == 0)
            bytes = std::string(static_cast<std::size_t>(pick(6000)), static_cast<char>(pick(256)));
        w.exchange(bytes);
        if (!w.session.attached()) {
            w.session.connected(); // after D or k, the next client
        }
        if (w.session.running() && pick(2))
            w.session.stopped({StopEvent::Breakpoint, 0});
    }
    // Whatever state the noise left, the next packets are understood.
    w.exchange("#00");
    std::string reply = w.exchange(Frame("qAttached"));
    if (reply.find("$1#") == std::string::npos)
        reply = w.exchange(Frame("qAttached"));
    QVERIFY(reply.find("$1#") != std::string::npos);
}

void TestGdbProtocol::firstBytesDecideTheSession_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<bool>("debugger");
    auto row = [](const char* name, const std::string& in, bool debugger) {
        QTest::newRow(name) << QByteArray::fromStdString(in) << debugger;
    };
    // A web page's fetch() to 127.0.0.1: the headers would be line noise to the framing, the
    // packets in the body a new program.
    row("HTTP POST with a program in its body",
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:1234\r\nContent-Type: text/plain\r\n\r\n" + Frame("vFlashErase:0,40")
            + Raw("vFlashWrite:0:\x0c\x94") + Frame("vFlashDone"),
        false);
    row("TLS hello", "\x16\x03\x01\x02\x00\x01" + Frame("vFlashDone"), false);
    row("a line of text", "reset\n" + Frame("k"), false);
    row("gdb's first ack", "+", true);
    row("a packet", Frame("qSupported:swbreak+"), true);
    row("ctrl-c", "\x03", true);
}

void TestGdbProtocol::firstBytesDecideTheSession()
{
    QFETCH(QByteArray, in);
    QFETCH(bool, debugger);
    FakeTarget target;
    Session session(target);
    std::string out;
    bool closed = false;
    session.send = [&](std::string_view b) { out += b; };
    session.onClose = [&] { closed = true; };
    session.connected();
    QVERIFY(!target.attached); // a connection alone halts nothing
    session.received(in.toStdString());
    QCOMPARE(target.attached, debugger);
    QCOMPARE(closed, !debugger);
    QCOMPARE(session.closed(), !debugger);
    QVERIFY(target.programmed.empty());
    QCOMPARE(target.resets, 0);
    if (!debugger) {
        QCOMPARE(out, std::string());
        session.received(Frame("vFlashDone")); // nothing more is taken
        QCOMPARE(out, std::string());
    }
}

void TestGdbProtocol::refusedSessionAnswersWithTheReason()
{
    FakeTarget target;
    Session session(target);
    std::string out;
    session.send = [&](std::string_view b) { out += b; };
    session.refuse("Schon belegt.");
    session.connected();
    // gdb's start: each request is answered with the reason as an error gdb shows.
    session.received(Acked("qSupported:swbreak+"));
    QCOMPARE(out, Acked("E.Schon belegt."));
    out.clear();
    session.received(Acked("vMustReplyEmpty"));
    QCOMPARE(out, Acked("E.Schon belegt."));
    out.clear();
    session.received(Acked("Z0,100,2") + Acked("c"));
    QVERIFY(!target.attached);
    QVERIFY(target.breakpoints.empty());
    QVERIFY(!target.running);
    session.disconnected();
    QVERIFY(!target.running); // nor let go of
}

void TestGdbProtocol::retransmissionIsCarriedOutOnce_data()
{
    // gdb sends a request again when our '+' is late, as when the window was busy: both
    // copies can arrive together or one after the other, but always before gdb
    // acknowledges our reply. A new request after that ack is carried out, even if equal.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("acks");
    const QByteArray s = QByteArray::fromStdString(Frame("s"));
    QTest::newRow("both copies in one read") << QList<QByteArray> {s + s} << 1 << 1;
    QTest::newRow("copy in the next read") << QList<QByteArray> {s, s} << 1 << 1;
    QTest::newRow("three copies") << QList<QByteArray> {s + s, s} << 1 << 1;
    QTest::newRow("equal request after the ack") << QList<QByteArray> {s, "+" + s} << 2 << 2;
    QTest::newRow("other request between")
        << QList<QByteArray> {s + "+", QByteArray::fromStdString(Frame("g")) + "+", s} << 2 << 3;
    QTest::newRow("no-ack mode has no retransmissions")
        << QList<QByteArray> {QByteArray::fromStdString(Frame("QStartNoAckMode")), "+", s + s} << 2 << 1;
}

void TestGdbProtocol::retransmissionIsCarriedOutOnce()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, steps);
    QFETCH(int, acks);
    Wire w;
    std::string all;
    for (const QByteArray& r : reads)
        all += w.exchange(r.toStdString());
    QCOMPARE(w.target.steps, steps);
    // One '+' per request carried out; the reply to a copy is its first reply again, which
    // gdb skips where it waits for an acknowledgement.
    std::string acked;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '$')
            i = all.find('#', i) + 2;
        else
            acked += all[i];
    }
    QCOMPARE(static_cast<int>(acked.size()), acks);
    QVERIFY(acked.find_first_not_of('+') == std::string::npos);
}

void TestGdbProtocol::rangeStepStaysInTheLine()
{
    // A delay loop of 250,000 instructions between 0x100 and 0x104, then the next line.
    Wire w;
    w.target.stepPc = [](int i) { return i < 250000 ? 0x100u + 2u * static_cast<std::uint32_t>(i % 2) : 0x104u; };
    w.target.regs.pc = 0x100;
    int roundTrips = 0;
    while (w.target.regs.pc < 0x104 && roundTrips < 100) {
        QCOMPARE(w.ask("vCont;r100,104:1"), std::string("T05"));
        ++roundTrips;
    }
    QCOMPARE(w.target.steps, 250001);
    QVERIFY2(roundTrips <= 3, QByteArray::number(roundTrips).constData());

    // A breakpoint inside the range stops there, a watchpoint at its access; a call leaves
    // the range after one step.
    Wire b;
    b.target.stepPc = [](int i) { return 0x100u + 2u * static_cast<std::uint32_t>(i + 1); };
    b.target.regs.pc = 0x100;
    QCOMPARE(b.ask("Z0,106,2"), std::string("OK"));
    QCOMPARE(b.ask("vCont;r100,110"), std::string("T05swbreak:;"));
    QCOMPARE(b.target.regs.pc, 0x106u);
    QCOMPARE(b.ask("Z2,800060,1"), std::string("OK"));
    b.target.nextStep = {StopEvent::WatchWrite, 0x60};
    QCOMPARE(b.ask("vCont;r100,110"), std::string("T05watch:800060;"));
    QCOMPARE(b.target.steps, 4);
    b.target.nextStep = {};
    b.target.stepPc = [](int) { return 0x200u; };
    QCOMPARE(b.ask("vCont;r100,110"), std::string("T05"));
    QCOMPARE(b.target.steps, 5);
}

void TestGdbProtocol::watchpointFloodStaysExact()
{
    Wire w;
    // The same watch set many times is one watch, counted: it stays until the last removal.
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(w.ask("Z2,800060,2"), std::string("OK"));
    QCOMPARE(w.target.watches[0x60], 2);
    for (int i = 0; i < 9999; ++i)
        w.ask("z2,800060,2");
    QCOMPARE(w.target.watches[0x61], 2);
    w.ask("z2,800060,2");
    QCOMPARE(w.target.watches[0x61], 0);

    // 10,000 distinct watches of all kinds, overlapping: up to the bound they are taken and
    // the chip watches exactly their union; beyond it the debugger hears an error.
    std::array<std::uint8_t, Target::DataSize> expected {};
    std::vector<std::string> taken;
    int refused = 0;
    for (int i = 0; i < 10000; ++i) {
        const int type = 2 + i % 3;
        const std::uint32_t addr = 0x60 + static_cast<std::uint32_t>(i / 3 % 0x200);
        const std::uint32_t len = 1 + static_cast<std::uint32_t>(i / 1536 % 8);
        char packet[32];
        std::snprintf(packet, sizeof packet, "Z%d,%x,%x", type, Session::DataOffset + addr, len);
        const std::string reply = w.ask(packet);
        if (reply == "E01") {
            ++refused;
            continue;
        }
        QCOMPARE(reply, std::string("OK"));
        taken.push_back(packet);
        for (std::uint32_t a = addr; a < addr + len; ++a)
            expected[a] |= type == 2 ? 2 : type == 3 ? 1 : 3;
    }
    QCOMPARE(taken.size(), Session::MaxWatches);
    QCOMPARE(refused, 10000 - static_cast<int>(Session::MaxWatches));
    QVERIFY(w.target.watches == expected);
    // A stop names the kind of the watch on the address.
    w.ask("c");
    w.out.clear();
    w.session.stopped({StopEvent::WatchRead, 0x61});
    QVERIFY(w.out.find("T05rwatch:800061;") != std::string::npos);
    w.exchange("+");
    for (std::string& p : taken) {
        p[0] = 'z';
        QCOMPARE(w.ask(p), std::string("OK"));
    }
    QVERIFY(w.target.watches == decltype(expected) {});
    QVERIFY(!w.session.pointsSet());
}

QTEST_GUILESS_MAIN(TestGdbProtocol)
#include "test_gdbprotocol.moc"
