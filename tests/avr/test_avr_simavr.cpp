// The CPU against simavr, instruction by instruction: registers, SREG, SP, SRAM, PC and cycles
// are compared after every step, for every ALU operation over all its operands and for random
// instruction streams.
#include "attiny85/core.h"
#include "tests/support/oracle.h"

#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#ifndef KORVALIN_NO_SIMAVR
extern "C" {
#include <sim_avr.h>
}
#endif

using namespace korvalin::avr;

#if !defined(KORVALIN_NO_SIMAVR) && defined(__SANITIZE_ADDRESS__)
// simavr has no call that frees an instance's IRQs and names: its leaks are not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libsimavr.so\n";
}
#endif

namespace {

#ifndef KORVALIN_NO_SIMAVR

void quietLogger(avr_t*, int, const char*, va_list) { }

// The two machines on the same flash and the same state.
class Pair {
public:
    Pair()
        : core(flash)
    {
        avr_global_logger_set(quietLogger);
        sim = avr_make_mcu_by_name("attiny85");
        avr_init(sim);
        sim->log = 0;
        flash.fill(0xFF);
    }
    ~Pair() { avr_terminate(sim); }

    void setProgram(const std::vector<std::uint16_t>& words)
    {
        flash.fill(0xFF);
        for (std::size_t i = 0; i < words.size(); ++i) {
            flash[2 * i] = static_cast<std::uint8_t>(words[i]);
            flash[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        }
        std::copy(flash.begin(), flash.end(), sim->flash);
        core.flashChanged(0, FlashBytes);
    }

    // Same registers, SRAM, SREG and SP in both, PC at 0.
    void setState(const std::array<std::uint8_t, DataBytes>& data)
    {
        core.setPc(0);
        sim->pc = 0;
        sim->state = cpu_Running;
        sim->interrupt_state = 0;
        // Registers, GPIOR0..2, SP, SREG and SRAM; the other I/O registers belong to
        // peripherals, which differ between the two.
        std::copy(data.begin(), data.end(), core.data());
        std::copy(data.begin(), data.begin() + IoBase, sim->data);
        std::copy(data.begin() + 0x31, data.begin() + 0x34, sim->data + 0x31);
        std::copy(data.begin() + SplAddr, data.end(), sim->data + SplAddr);
        for (int b = 0; b < 8; ++b)
            sim->sreg[b] = (data[SregAddr] >> b) & 1;
    }

    std::uint8_t simSreg() const
    {
        std::uint8_t s = 0;
        for (int b = 0; b < 8; ++b)
            s |= static_cast<std::uint8_t>((sim->sreg[b] ? 1 : 0) << b);
        return s;
    }

    // One instruction in each; an empty string when they agree, else what differs.
    QString step()
    {
        const Cycle c0 = core.cycles();
        const avr_cycle_count_t s0 = sim->cycle;
        core.step();
        avr_run(sim);
        QString diff;
        auto check = [&](const char* what, long ours, long theirs) {
            if (ours != theirs)
                diff += QStringLiteral(" %1 %2/%3").arg(QLatin1String(what)).arg(ours, 0, 16).arg(theirs, 0, 16);
        };
        // The ATtiny85's PC has 12 bits: a RET of a wild address wraps in 8 KiB, where simavr
        // keeps the bits above.
        check("state", 0, sim->state - cpu_Running);
        check("pc", core.pc(), static_cast<long>(sim->pc / 2 % FlashWords));
        check("cycles", static_cast<long>(core.cycles() - c0), static_cast<long>(sim->cycle - s0));
        check("sreg", core.sreg(), simSreg());
        check("sp", core.sp(), sim->data[SplAddr] | (sim->data[SphAddr] << 8));
        auto compare = [&](int from, int to) {
            const auto* ours = core.data();
            if (std::equal(ours + from, ours + to, sim->data + from))
                return;
            const int a = static_cast<int>(std::mismatch(ours + from, ours + to, sim->data + from).first - ours);
            diff += QStringLiteral(" data@%1 %2/%3").arg(a, 0, 16).arg(ours[a], 0, 16).arg(sim->data[a], 0, 16);
        };
        compare(0, IoBase);
        compare(0x31, 0x34);
        compare(SramBase, DataBytes);
        return diff;
    }

    std::array<std::uint8_t, FlashBytes> flash {};
    Core core;
    avr_t* sim = nullptr;
};

QString hex(std::uint16_t w)
{
    return QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0'));
}

#endif

} // namespace

class TestAvrSimavr : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void aluOverAllOperands_data();
    void aluOverAllOperands();
    void wordArithmetic();
    void randomStreams();
};

void TestAvrSimavr::init()
{
#ifdef KORVALIN_NO_SIMAVR
    KORVALIN_ORACLE_MISSING("simavr (libsimavr-dev) is not installed: no oracle to compare with");
#endif
}

void TestAvrSimavr::aluOverAllOperands_data()
{
    // Opcode with Rd = r16, Rr = r17 (or K = 0 for the immediate forms, filled in below).
    QTest::addColumn<int>("opcode");
    QTest::addColumn<bool>("immediate");
    QTest::newRow("add") << 0x0F01 << false;
    QTest::newRow("adc") << 0x1F01 << false;
    QTest::newRow("sub") << 0x1B01 << false;
    QTest::newRow("sbc") << 0x0B01 << false;
    QTest::newRow("cp") << 0x1701 << false;
    QTest::newRow("cpc") << 0x0701 << false;
    QTest::newRow("and") << 0x2301 << false;
    QTest::newRow("or") << 0x2B01 << false;
    QTest::newRow("eor") << 0x2701 << false;
    QTest::newRow("subi") << 0x5000 << true;
    QTest::newRow("sbci") << 0x4000 << true;
    QTest::newRow("cpi") << 0x3000 << true;
    QTest::newRow("andi") << 0x7000 << true;
    QTest::newRow("ori") << 0x6000 << true;
    QTest::newRow("com") << 0x9500 << false;
    QTest::newRow("neg") << 0x9501 << false;
    QTest::newRow("swap") << 0x9502 << false;
    QTest::newRow("inc") << 0x9503 << false;
    QTest::newRow("asr") << 0x9505 << false;
    QTest::newRow("lsr") << 0x9506 << false;
    QTest::newRow("ror") << 0x9507 << false;
    QTest::newRow("dec") << 0x950A << false;
}

// Every value of Rd and Rr (or K), with C and Z in and out of SREG.
void TestAvrSimavr::aluOverAllOperands()
{
#ifndef KORVALIN_NO_SIMAVR
    QFETCH(int, opcode);
    QFETCH(bool, immediate);
    const bool single = (opcode & 0xFE00) == 0x9400;
    Pair pair;
    std::array<std::uint8_t, DataBytes> data {};
    data[SplAddr] = 0x5F;
    data[SphAddr] = 0x02;
    if (!immediate)
        pair.setProgram({static_cast<std::uint16_t>(opcode)});
    for (int b = 0; b < 256; ++b) {
        if (immediate)
            pair.setProgram({static_cast<std::uint16_t>(opcode | 0x0000 | (b & 0x0F) | ((b & 0xF0) << 4))});
        for (int a = 0; a < 256; ++a) {
            if (single && b > 0)
                break;
            for (int sreg : {0x00, 0x01, 0x02, 0x03}) {
                data[16] = static_cast<std::uint8_t>(a);
                data[17] = static_cast<std::uint8_t>(b);
                data[SregAddr] = static_cast<std::uint8_t>(sreg | 0x14);
                pair.setState(data);
                const QString diff = pair.step();
                if (!diff.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("a=%1 b=%2 sreg=%3:%4").arg(a).arg(b).arg(sreg).arg(diff)));
            }
        }
    }
#endif
}

// ADIW and SBIW on every constant over a spread of 16-bit values.
void TestAvrSimavr::wordArithmetic()
{
#ifndef KORVALIN_NO_SIMAVR
    Pair pair;
    std::array<std::uint8_t, DataBytes> data {};
    data[SplAddr] = 0x5F;
    data[SphAddr] = 0x02;
    for (int op : {0x9600, 0x9700}) {
        for (int k = 0; k < 64; ++k) {
            const auto w = static_cast<std::uint16_t>(op | (k & 0x0F) | ((k & 0x30) << 2));
            pair.setProgram({w});
            for (int v = 0; v < 0x10000; v += 0x00FF) {
                for (int edge : {0, 1, 0x7F, 0x80}) {
                    const int value = (v + edge) & 0xFFFF;
                    data[24] = static_cast<std::uint8_t>(value);
                    data[25] = static_cast<std::uint8_t>(value >> 8);
                    pair.setState(data);
                    const QString diff = pair.step();
                    if (!diff.isEmpty())
                        QFAIL(qPrintable(hex(w) + QStringLiteral(" value %1:").arg(value) + diff));
                }
            }
        }
    }
#endif
}

#ifndef KORVALIN_NO_SIMAVR
namespace {

// Random programs whose data pointers stay inside SRAM and whose stack stays balanced
// enough within the steps run: every write lands in the compared memory.
class StreamMaker {
public:
    explicit StreamMaker(std::uint32_t seed)
        : rng_(seed)
    {
    }

    std::vector<std::uint16_t> program(int length)
    {
        std::vector<std::uint16_t> p;
        while (static_cast<int>(p.size()) < length)
            emit(p);
        p.resize(length);
        if ((p.back() & 0xFC0F) == 0x9000)
            p.back() = 0x0000; // LDS/STS cut off from their address
        return p;
    }

private:
    std::mt19937 rng_;
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Destinations avoid r26..r31 so that X, Y and Z change only where the stream sets them.
    int rd() { return pick(0, 25); }
    int rdHigh() { return pick(16, 25); }
    int rr() { return pick(0, 31); }
    static std::uint16_t twoRegs(int base, int d, int r)
    {
        return static_cast<std::uint16_t>(base | (d << 4) | (r & 0x0F) | ((r & 0x10) << 5));
    }
    static std::uint16_t regImm(int base, int d, int k)
    {
        return static_cast<std::uint16_t>(base | ((d - 16) << 4) | (k & 0x0F) | ((k & 0xF0) << 4));
    }
    // Sets pointer register pair `low` (26, 28, 30) to an SRAM address with room on both sides
    // for 100 steps of displacements, increments and decrements. The high byte is always 1, so
    // a jump between the two LDIs still leaves an address in SRAM.
    void pointer(std::vector<std::uint16_t>& p, int low)
    {
        const int a = pick(0x100, 0x1C0);
        p.push_back(regImm(0xE000, low, a & 0xFF));
        p.push_back(regImm(0xE000, low + 1, a >> 8));
    }
    int ioAddress()
    {
        static constexpr int io[] = {0x11, 0x12, 0x13, 0x3F}; // GPIOR0..2, SREG
        return io[pick(0, 3)];
    }

    void emit(std::vector<std::uint16_t>& p)
    {
        static constexpr int twoReg[]
            = {0x0C00, 0x1C00, 0x1800, 0x0800, 0x1400, 0x0400, 0x2000, 0x2800, 0x2400, 0x2C00, 0x1000};
        static constexpr int imm[] = {0x5000, 0x4000, 0x3000, 0x7000, 0x6000, 0xE000};
        static constexpr int single[] = {0x9400, 0x9401, 0x9402, 0x9403, 0x9405, 0x9406, 0x9407, 0x940A};
        switch (pick(0, 17)) {
        case 0:
        case 1:
        case 2: p.push_back(twoRegs(twoReg[pick(0, 10)], rd(), rr())); break;
        case 3:
        case 4: p.push_back(regImm(imm[pick(0, 5)], rdHigh(), pick(0, 255))); break;
        case 5: p.push_back(static_cast<std::uint16_t>(single[pick(0, 7)] | (rd() << 4))); break;
        case 6: {
            // LD/ST through X, Y or Z, plain, post-increment or pre-decrement.
            static constexpr int modes[3][3] = {{0x0C, 0x0D, 0x0E}, {0x08, 0x09, 0x0A}, {0x00, 0x01, 0x02}};
            const int ptr = pick(0, 2);
            pointer(p, 26 + 2 * ptr);
            const int mode = modes[ptr][pick(0, 2)];
            const int base = (ptr == 0 || mode & 3) ? 0x9000 : 0x8000;
            const bool store = pick(0, 1);
            p.push_back(static_cast<std::uint16_t>(base | (store ? 0x0200 : 0) | (rd() << 4) | mode));
            break;
        }
        case 7: {
            // LDD/STD with a displacement.
            const bool y = pick(0, 1);
            pointer(p, y ? 28 : 30);
            const int q = pick(0, 63);
            p.push_back(static_cast<std::uint16_t>(0x8000 | (pick(0, 1) ? 0x0200 : 0) | (y ? 8 : 0) | (rd() << 4)
                | (q & 7) | ((q & 0x18) << 7) | ((q & 0x20) << 8)));
            break;
        }
        case 8: {
            // LDS/STS: a register below r26, GPIOR0..2, SREG or SRAM.
            static constexpr int fixed[] = {0x05, 0x19, 0x31, 0x32, 0x33, 0x5F};
            const int a = pick(0, 1) ? fixed[pick(0, 5)] : pick(0x60, 0x25F);
            const bool store = pick(0, 1);
            p.push_back(static_cast<std::uint16_t>(store ? 0x9200 | (rr() << 4) : 0x9000 | (rd() << 4)));
            p.push_back(static_cast<std::uint16_t>(a));
            break;
        }
        case 9: {
            // Conditional branches, forwards and backwards, and skips (over 1- and 2-word
            // instructions).
            const int k = pick(-6, 6);
            p.push_back(static_cast<std::uint16_t>((pick(0, 1) ? 0xF400 : 0xF000) | ((k & 0x7F) << 3) | pick(0, 7)));
            break;
        }
        case 10: {
            switch (pick(0, 4)) {
            case 0: p.push_back(twoRegs(0x1000, rd(), rr())); break; // CPSE
            case 1: p.push_back(static_cast<std::uint16_t>(0xFC00 | (rr() << 4) | pick(0, 7))); break;
            case 2: p.push_back(static_cast<std::uint16_t>(0xFE00 | (rr() << 4) | pick(0, 7))); break;
            case 3:
            case 4: {
                // SBIC/SBIS on GPIOR0..2.
                const int a = pick(0x11, 0x13);
                p.push_back(static_cast<std::uint16_t>((pick(0, 1) ? 0x9B00 : 0x9900) | (a << 3) | pick(0, 7)));
                break;
            }
            }
            break;
        }
        case 11: {
            // SBI/CBI on GPIOR0..2, IN/OUT on GPIOR and SREG, IN from SP.
            const int a = pick(0x11, 0x13);
            switch (pick(0, 3)) {
            case 0:
                p.push_back(static_cast<std::uint16_t>((pick(0, 1) ? 0x9A00 : 0x9800) | (a << 3) | pick(0, 7)));
                break;
            case 1: {
                const int io = ioAddress();
                p.push_back(static_cast<std::uint16_t>(0xB800 | (rr() << 4) | (io & 0x0F) | ((io & 0x30) << 5)));
                break;
            }
            default: {
                const int io = pick(0, 3) ? ioAddress() : pick(0x3D, 0x3E);
                p.push_back(static_cast<std::uint16_t>(0xB000 | (rd() << 4) | (io & 0x0F) | ((io & 0x30) << 5)));
                break;
            }
            }
            break;
        }
        case 12: {
            // BSET/BCLR, BST/BLD.
            switch (pick(0, 2)) {
            case 0: p.push_back(static_cast<std::uint16_t>((pick(0, 1) ? 0x9488 : 0x9408) | (pick(0, 7) << 4))); break;
            case 1: p.push_back(static_cast<std::uint16_t>(0xFA00 | (rr() << 4) | pick(0, 7))); break;
            default: p.push_back(static_cast<std::uint16_t>(0xF800 | (rd() << 4) | pick(0, 7))); break;
            }
            break;
        }
        case 13: {
            // MOV, MOVW, ADIW/SBIW on r25:r24.
            switch (pick(0, 2)) {
            case 0: p.push_back(twoRegs(0x2C00, rd(), rr())); break;
            case 1: p.push_back(static_cast<std::uint16_t>(0x0100 | (pick(0, 12) << 4) | pick(0, 15))); break;
            default: {
                const int k = pick(0, 63);
                p.push_back(
                    static_cast<std::uint16_t>((pick(0, 1) ? 0x9700 : 0x9600) | (k & 0x0F) | ((k & 0x30) << 2)));
                break;
            }
            }
            break;
        }
        case 14: {
            // PUSH then POP later, a call to a RET nearby.
            if (pick(0, 1)) {
                p.push_back(static_cast<std::uint16_t>(0x920F | (rr() << 4)));
                p.push_back(static_cast<std::uint16_t>(0x900F | (rd() << 4)));
            } else {
                // RCALL +1 over an RJMP +1 to a RET; the RJMP then skips the RET.
                p.push_back(0xD001);
                p.push_back(0xC001);
                p.push_back(0x9508);
            }
            break;
        }
        case 15: {
            // LPM forms; Z points into the program or the erased flash above it.
            pointer(p, 30);
            switch (pick(0, 2)) {
            case 0: p.push_back(0x95C8); break;
            case 1: p.push_back(static_cast<std::uint16_t>(0x9004 | (rd() << 4))); break;
            default: p.push_back(static_cast<std::uint16_t>(0x9005 | (rd() << 4))); break;
            }
            break;
        }
        case 16: {
            const int k = pick(-4, 4);
            p.push_back(static_cast<std::uint16_t>(0xC000 | (k & 0x0FFF))); // RJMP
            break;
        }
        default: p.push_back(0x0000); break; // NOP
        }
    }
};

} // namespace
#endif

#ifndef KORVALIN_NO_SIMAVR
namespace {

// simavr takes every word matching 1001 01xx xxxx 11xx for a two-word JMP or CALL when it
// skips, so a skip over ADIW/SBIW with some operands skips two words there. Both are one-word
// instructions (and JMP/CALL do not exist on this chip); such a stream ends before the skip.
bool simavrMisreadsSkip(const std::vector<std::uint16_t>& program, std::uint16_t at)
{
    const std::uint16_t w = program[at];
    const bool skip = (w & 0xFC00) == 0x1000 || (w & 0xFC08) == 0xFC00 || (w & 0xFD00) == 0x9900;
    return skip && at + 1u < program.size() && (program[at + 1] & 0xFC0C) == 0x940C;
}

} // namespace
#endif

void TestAvrSimavr::randomStreams()
{
#ifndef KORVALIN_NO_SIMAVR
    Pair pair;
    std::mt19937 rng(20261217);
    int compared = 0;
    for (int round = 0; round < 5000; ++round) {
        StreamMaker maker(rng());
        const std::vector<std::uint16_t> program = maker.program(48);
        pair.setProgram(program);
        std::array<std::uint8_t, DataBytes> data {};
        for (int a = 0; a < DataBytes; ++a)
            data[a] = static_cast<std::uint8_t>(rng());
        for (int r = 26; r < 32; r += 2) {
            data[r] = 0x00;
            data[r + 1] = 0x01; // X, Y, Z at 0x100 until the stream sets them
        }
        data[SregAddr] &= 0x7F;
        data[SplAddr] = 0x60;
        data[SphAddr] = 0x01;
        pair.setState(data);
        // A stream ends where it leaves the program, or where a RET took simavr's PC beyond
        // the flash (ours wraps).
        for (int step = 0; step < 100 && pair.core.pc() < program.size() && pair.sim->pc < FlashBytes; ++step) {
            const std::uint16_t at = pair.core.pc();
            if (simavrMisreadsSkip(program, at))
                break;
            const std::int64_t illegal = pair.core.illegalOpcodes();
            const QString diff = pair.step();
            // A jump into the second word of LDS/STS may meet a multiply or another opcode this
            // chip lacks: simavr executes them all, here they are NOPs.
            if (pair.core.illegalOpcodes() != illegal)
                break;
            ++compared;
            if (!diff.isEmpty()) {
                QString listing;
                for (std::uint16_t w : program)
                    listing += hex(w) + QLatin1Char(' ');
                QFAIL(qPrintable(QStringLiteral("round %1, step %2 at %3 (%4):%5\nprogram: %6")
                                     .arg(round)
                                     .arg(step)
                                     .arg(at)
                                     .arg(hex(program[at]))
                                     .arg(diff)
                                     .arg(listing)));
            }
        }
    }
    QVERIFY(compared > 100000);
#endif
}

QTEST_GUILESS_MAIN(TestAvrSimavr)
#include "test_avr_simavr.moc"
