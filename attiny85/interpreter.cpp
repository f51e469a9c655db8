// The interpreter: runs decoded instructions while cycles_ < limit_. Anything that needs the
// scheduler (an event due earlier, an interrupt raised, SEI, SLEEP, a clock switch) lowers
// limit_.
//
// Core::Exec holds what one run works on; its members live in registers, where stores
// through the data space cannot alias them. Each instruction group below is a set of small
// always-inlined functions, and execute() is one switch over the operations calling them, so
// that the switch stays a single jump table with every handler inlined into its case.
#include "attiny85/instructions.h"

namespace korvalin::avr {

using namespace isa;

#define KORVALIN_INLINE [[gnu::always_inline]] inline

struct Core::Exec {
    Core& core;
    std::uint8_t* const d; // the data space
    const Decoded* const table;
    // PC, cycle count, limit and SREG as the run keeps them; the members of Core (and SREG in
    // the data space) are brought in step around every call out of the interpreter. SREG is an
    // I/O address, so only such calls can reach it.
    std::uint16_t pc;
    Cycle cyc;
    Cycle limit;
    std::uint8_t sreg;
    std::int64_t count = 0; // instructions not yet added to instructions_
    bool abandoned = false; // a hook reset the CPU: its state stands as the reset left it
    const bool watching;
    // The instruction under way: its successor's address and its length in cycles.
    std::uint16_t next = 0;
    int n = 1;

    explicit Exec(Core& c)
        : core(c)
        , d(c.data_.data())
        , table(c.decoded_.get())
        , pc(c.pc_)
        , cyc(c.cycles_)
        , limit(c.limit_)
        , sreg(c.data_[SregAddr])
        , watching(c.watchCount_ != 0)
    {
    }

    // ---- registers and flags ----

    KORVALIN_INLINE std::uint16_t word(int r) const { return static_cast<std::uint16_t>(d[r] | (d[r + 1] << 8)); }
    KORVALIN_INLINE void setWord(int r, unsigned v)
    {
        d[r] = static_cast<std::uint8_t>(v);
        d[r + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    KORVALIN_INLINE void flags(std::uint8_t mask, std::uint8_t f)
    {
        sreg = static_cast<std::uint8_t>((sreg & ~mask) | f);
    }
    static constexpr std::uint8_t Arith = FlagH | FlagS | FlagV | FlagN | FlagZ | FlagC;
    static constexpr std::uint8_t Logic = FlagS | FlagV | FlagN | FlagZ;

    // ---- calls out of the interpreter ----

    // Runs f (a hook) at the instruction's access cycle `cycle - 1`: hooks see cycles() there.
    template<typename F> KORVALIN_INLINE void call(int cycle, F&& f)
    {
        core.pc_ = pc;
        core.cycles_ = cyc + cycle - 1;
        core.instructions_ += count;
        count = 0;
        d[SregAddr] = sreg;
        core.inInstruction_ = true;
        f();
        core.inInstruction_ = false;
        sreg = d[SregAddr];
        limit = core.limit_;
        if (core.restarted_) {
            limit = 0;
            abandoned = true;
        }
    }
    // A watchpoint on `a` ends the run after this instruction.
    KORVALIN_INLINE void watch(std::uint16_t a, WatchKind kind)
    {
        if (watching && core.watchedAccess(a, kind))
            limit = 0;
    }
    // SRAM and the registers directly; I/O through its hooks at access cycle `cycle`.
    KORVALIN_INLINE std::uint8_t load(std::uint16_t a, int cycle)
    {
        watch(a, WatchRead);
        if (a >= SramBase ? a < DataBytes : a < IoBase)
            return d[a];
        std::uint8_t v = 0;
        call(cycle, [&] { v = core.readData(a); });
        return v;
    }
    KORVALIN_INLINE void store(std::uint16_t a, std::uint8_t v, int cycle, std::uint8_t mask = 0xFF)
    {
        watch(a, WatchWrite);
        if (a >= SramBase ? a < DataBytes : a < IoBase) {
            d[a] = v;
            return;
        }
        call(cycle, [&] { core.writeData(a, v, mask); });
    }

    // ---- arithmetic and logic ----

    KORVALIN_INLINE void add(const Decoded& in, unsigned carry)
    {
        const unsigned a = d[in.a], b = d[in.b];
        const unsigned r = a + b + carry;
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(Arith, addFlags(a, b, r));
    }
    // SUB, SUBI, CP, CPI: `write` false only compares.
    KORVALIN_INLINE void sub(const Decoded& in, unsigned b, bool write)
    {
        const unsigned a = d[in.a];
        const unsigned r = a - b;
        if (write)
            d[in.a] = static_cast<std::uint8_t>(r);
        flags(Arith, subFlags(a, b, r));
    }
    // SBC, SBCI, CPC: Z is only kept (never set), so that multi-byte compares see the whole value.
    KORVALIN_INLINE void subCarry(const Decoded& in, unsigned b, bool write)
    {
        const unsigned a = d[in.a];
        const unsigned r = a - b - (sreg & FlagC);
        if (write)
            d[in.a] = static_cast<std::uint8_t>(r);
        flags(Arith, static_cast<std::uint8_t>(subFlags(a, b, r) & (sreg | ~FlagZ)));
    }
    KORVALIN_INLINE void logical(const Decoded& in, unsigned r)
    {
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(Logic, nzs(r, false));
    }
    KORVALIN_INLINE void com(const Decoded& in)
    {
        const unsigned r = static_cast<std::uint8_t>(~d[in.a]);
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(Logic | FlagC, static_cast<std::uint8_t>(nzs(r, false) | FlagC));
    }
    KORVALIN_INLINE void neg(const Decoded& in)
    {
        const unsigned a = d[in.a];
        const unsigned r = 0u - a;
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(Arith, subFlags(0, a, r));
    }
    // INC and DEC: V where the result crossed between 0x7F and 0x80; C untouched.
    KORVALIN_INLINE void step(const Decoded& in, int by)
    {
        const unsigned r = static_cast<std::uint8_t>(d[in.a] + by);
        d[in.a] = static_cast<std::uint8_t>(r);
        flags(Logic, nzs(r, r == (by > 0 ? 0x80u : 0x7Fu)));
    }
    // ASR, LSR, ROR: `top` is the bit shifted in at bit 7.
    KORVALIN_INLINE void shiftRight(const Decoded& in, unsigned top)
    {
        const unsigned a = d[in.a];
        const unsigned r = (a >> 1) | top;
        d[in.a] = static_cast<std::uint8_t>(r);
        const bool c = a & 1;
        const bool nflag = r & 0x80;
        std::uint8_t f = nzs(r, nflag != c); // V = N xor C
        if (c)
            f |= FlagC;
        flags(Logic | FlagC, f);
    }
    // ADIW and SBIW on a register pair.
    KORVALIN_INLINE void word16(const Decoded& in, bool up)
    {
        const unsigned a = word(in.a);
        const unsigned r = (up ? a + in.b : a - in.b) & 0xFFFF;
        setWord(in.a, r);
        const bool ah = a & 0x8000, rh = r & 0x8000;
        const bool v = up ? (!ah && rh) : (ah && !rh);
        const bool c = up ? (ah && !rh) : (rh && !ah);
        std::uint8_t f = v ? FlagV : 0;
        if (rh)
            f |= FlagN;
        if (rh != v)
            f |= FlagS;
        if (r == 0)
            f |= FlagZ;
        if (c)
            f |= FlagC;
        flags(Logic | FlagC, f);
    }

    // ---- data transfer ----

    // LD and ST with a pointer register pair p (26 X, 28 Y, 30 Z), plain or with displacement.
    KORVALIN_INLINE void loadAt(const Decoded& in, std::uint16_t a)
    {
        n = 2;
        d[in.a] = load(a, n);
    }
    KORVALIN_INLINE void storeAt(const Decoded& in, std::uint16_t a)
    {
        n = 2;
        store(a, d[in.a], n);
    }
    // Post-increment and pre-decrement: the pointer is updated even when Rd is one of its own
    // bytes; the datasheet leaves that result undefined, the pointer's update wins here.
    KORVALIN_INLINE void loadInc(const Decoded& in, int p)
    {
        n = 2;
        const std::uint16_t a = word(p);
        const std::uint8_t v = load(a, n);
        d[in.a] = v;
        setWord(p, a + 1u);
    }
    KORVALIN_INLINE void loadDec(const Decoded& in, int p)
    {
        n = 2;
        const auto a = static_cast<std::uint16_t>(word(p) - 1);
        const std::uint8_t v = load(a, n);
        d[in.a] = v;
        setWord(p, a);
    }
    KORVALIN_INLINE void storeInc(const Decoded& in, int p)
    {
        n = 2;
        const std::uint16_t a = word(p);
        store(a, d[in.a], n);
        setWord(p, a + 1u);
    }
    KORVALIN_INLINE void storeDec(const Decoded& in, int p)
    {
        n = 2;
        const auto a = static_cast<std::uint16_t>(word(p) - 1);
        setWord(p, a);
        store(a, d[in.a], n);
    }
    // LDS and STS: the address is the second word.
    KORVALIN_INLINE void loadDirect(const Decoded& in)
    {
        next = (next + 1) & PcMask;
        loadAt(in, in.k);
    }
    KORVALIN_INLINE void storeDirect(const Decoded& in)
    {
        next = (next + 1) & PcMask;
        storeAt(in, in.k);
    }
    // LPM: right after SPMCSR's RFLB or RSIG the system part answers instead of the flash.
    KORVALIN_INLINE void lpm(int rd, bool inc)
    {
        n = 3;
        const std::uint16_t z = word(30);
        std::uint8_t v = core.flash_[z % FlashBytes];
        if (core.lpmOverrideUntil_ >= cyc && core.onLpm) {
            int o = -1;
            call(3, [&] { o = core.onLpm(core, z); });
            if (o >= 0)
                v = static_cast<std::uint8_t>(o);
        }
        d[rd] = v;
        if (inc)
            setWord(30, z + 1u);
    }
    KORVALIN_INLINE std::uint16_t sp() const { return static_cast<std::uint16_t>(d[SplAddr] | (d[SphAddr] << 8)); }
    KORVALIN_INLINE void push(const Decoded& in)
    {
        n = 2;
        const std::uint16_t s = sp();
        store(s, d[in.a], n);
        core.setSp(static_cast<std::uint16_t>(s - 1));
    }
    KORVALIN_INLINE void pop(const Decoded& in)
    {
        n = 2;
        const auto s = static_cast<std::uint16_t>(sp() + 1);
        core.setSp(s);
        d[in.a] = load(s, n);
    }

    // ---- jumps, calls and skips ----

    KORVALIN_INLINE void jump(std::uint16_t to, int cycles)
    {
        n = cycles;
        next = to;
    }
    KORVALIN_INLINE void pushPc(std::uint16_t ret)
    {
        const std::uint16_t s = sp();
        store(s, static_cast<std::uint8_t>(ret), 3);
        store(static_cast<std::uint16_t>(s - 1), static_cast<std::uint8_t>(ret >> 8), 3);
        core.setSp(static_cast<std::uint16_t>(s - 2));
    }
    KORVALIN_INLINE std::uint16_t popPc()
    {
        const std::uint16_t s = sp();
        const std::uint8_t hi = load(static_cast<std::uint16_t>(s + 1), 4);
        const std::uint8_t lo = load(static_cast<std::uint16_t>(s + 2), 4);
        core.setSp(static_cast<std::uint16_t>(s + 2));
        return static_cast<std::uint16_t>(((hi << 8) | lo) & PcMask);
    }
    // RCALL and ICALL: three cycles.
    KORVALIN_INLINE void callTo(std::uint16_t to)
    {
        pushPc(next);
        jump(to, 3);
    }
    KORVALIN_INLINE void ret() { jump(popPc(), 4); }
    KORVALIN_INLINE void reti()
    {
        ret();
        enableInterrupts();
    }
    KORVALIN_INLINE void branchIf(bool taken, std::uint16_t to)
    {
        if (taken)
            jump(to, 2);
    }
    // A skip instruction whose condition holds skips the next instruction, one word or two.
    KORVALIN_INLINE void skipIf(bool skip)
    {
        if (skip) {
            n = 1 + (isTwoWord(core.flashWord(next & PcMask)) ? 2 : 1);
            next = (next + n - 1) & PcMask;
        }
    }

    // ---- bits, I/O and the status register ----

    // SBI and CBI: read, then write the one bit; the hooks see which bit is written.
    KORVALIN_INLINE void ioBit(const Decoded& in, bool set)
    {
        n = 2;
        const std::uint8_t v = load(in.k, n);
        store(in.k, static_cast<std::uint8_t>(set ? (v | in.b) : (v & ~in.b)), n, in.b);
    }
    // SEI and RETI: one more instruction runs before any interrupt is served.
    KORVALIN_INLINE void enableInterrupts()
    {
        sreg |= FlagI;
        core.afterIEnable_ = true;
        limit = 0;
    }
    KORVALIN_INLINE void bset(const Decoded& in)
    {
        if (in.a == FlagI)
            enableInterrupts();
        else
            sreg |= in.a;
    }
    KORVALIN_INLINE void bld(const Decoded& in)
    {
        if (sreg & FlagT)
            d[in.a] |= in.b;
        else
            d[in.a] &= static_cast<std::uint8_t>(~in.b);
    }

    // ---- MCU control ----

    // SLEEP, WDR and SPM: their hooks run with the instruction done; they may put the CPU to
    // sleep, halt it (SPM) or restart it.
    KORVALIN_INLINE void control(std::uint8_t op)
    {
        pc = next;
        cyc += 1;
        call(1, [&] {
            if (op == OpSleep) {
                if (d[McucrAddr] & McucrSe)
                    core.sleepInstruction();
            } else if (const auto& hook = op == OpSpm ? core.onSpm : core.onWdr) {
                hook(core);
            }
        });
    }

    // The word at pc is not decoded yet, or carries a breakpoint: false ends the run here.
    // Inlined like the rest, rare as it is: a call that takes the run's state by address lets
    // every store through the data space clobber it, and the loop reloads it per instruction.
    KORVALIN_INLINE bool prepare(Decoded& in)
    {
        if (in.op == OpDecode) {
            in = core.decoded_[pc] = core.decode(pc); // never a trap: breakpoints mark the table
            return true;
        }
        // The instruction a run resumes at executes; any other time the run ends before it.
        if (pc != core.resumePc_ || cyc != core.resumeCycle_) {
            core.debugStop_ = {DebugStop::Breakpoint, pc};
            core.limit_ = limit = 0;
            return false;
        }
        in = core.decode(pc);
        return true;
    }

    // Leaves the run's state in Core.
    KORVALIN_INLINE void finish()
    {
        core.pc_ = pc;
        core.cycles_ = cyc;
        core.instructions_ += count;
        d[SregAddr] = sreg;
    }
};

bool Core::watchedAccess(std::uint16_t a, WatchKind kind)
{
    if (a >= DataBytes || !(watches_[a] & kind))
        return false;
    watchHit(a, kind == WatchRead ? DebugStop::Read : DebugStop::Write);
    return true;
}

void Core::execute()
{
    restarted_ = false;
    Exec x(*this);
    while (x.cyc < x.limit) {
        Decoded in = x.table[x.pc];
        if (in.op <= OpTrap) [[unlikely]] {
            if (!x.prepare(in))
                break;
        }
        ++x.count;
        x.next = (x.pc + 1) & PcMask;
        x.n = 1;
        std::uint8_t* const d = x.d;
        switch (in.op) {
        // arithmetic and logic
        case OpAdd: x.add(in, 0); break;
        case OpAdc: x.add(in, x.sreg & FlagC); break;
        case OpSub: x.sub(in, d[in.b], true); break;
        case OpSubi: x.sub(in, in.b, true); break;
        case OpCp: x.sub(in, d[in.b], false); break;
        case OpCpi: x.sub(in, in.b, false); break;
        case OpSbc: x.subCarry(in, d[in.b], true); break;
        case OpSbci: x.subCarry(in, in.b, true); break;
        case OpCpc: x.subCarry(in, d[in.b], false); break;
        case OpAnd: x.logical(in, d[in.a] & d[in.b]); break;
        case OpAndi: x.logical(in, d[in.a] & in.b); break;
        case OpOr: x.logical(in, d[in.a] | d[in.b]); break;
        case OpOri: x.logical(in, d[in.a] | in.b); break;
        case OpEor: x.logical(in, d[in.a] ^ d[in.b]); break;
        case OpCom: x.com(in); break;
        case OpNeg: x.neg(in); break;
        case OpInc: x.step(in, 1); break;
        case OpDec: x.step(in, -1); break;
        case OpAsr: x.shiftRight(in, d[in.a] & 0x80u); break;
        case OpLsr: x.shiftRight(in, 0); break;
        case OpRor: x.shiftRight(in, (x.sreg & FlagC) ? 0x80u : 0u); break;
        case OpSwap: d[in.a] = static_cast<std::uint8_t>((d[in.a] << 4) | (d[in.a] >> 4)); break;
        case OpAdiw:
            x.n = 2;
            x.word16(in, true);
            break;
        case OpSbiw:
            x.n = 2;
            x.word16(in, false);
            break;
        // data transfer
        case OpMov: d[in.a] = d[in.b]; break;
        case OpMovw:
            d[in.a] = d[in.b];
            d[in.a + 1] = d[in.b + 1];
            break;
        case OpLdi: d[in.a] = in.b; break;
        case OpLdX: x.loadAt(in, x.word(26)); break;
        case OpLddY: x.loadAt(in, static_cast<std::uint16_t>(x.word(28) + in.b)); break;
        case OpLddZ: x.loadAt(in, static_cast<std::uint16_t>(x.word(30) + in.b)); break;
        case OpStX: x.storeAt(in, x.word(26)); break;
        case OpStdY: x.storeAt(in, static_cast<std::uint16_t>(x.word(28) + in.b)); break;
        case OpStdZ: x.storeAt(in, static_cast<std::uint16_t>(x.word(30) + in.b)); break;
        case OpLdXInc: x.loadInc(in, 26); break;
        case OpLdYInc: x.loadInc(in, 28); break;
        case OpLdZInc: x.loadInc(in, 30); break;
        case OpLdXDec: x.loadDec(in, 26); break;
        case OpLdYDec: x.loadDec(in, 28); break;
        case OpLdZDec: x.loadDec(in, 30); break;
        case OpStXInc: x.storeInc(in, 26); break;
        case OpStYInc: x.storeInc(in, 28); break;
        case OpStZInc: x.storeInc(in, 30); break;
        case OpStXDec: x.storeDec(in, 26); break;
        case OpStYDec: x.storeDec(in, 28); break;
        case OpStZDec: x.storeDec(in, 30); break;
        case OpLds: x.loadDirect(in); break;
        case OpSts: x.storeDirect(in); break;
        case OpLpm0: x.lpm(0, false); break;
        case OpLpm: x.lpm(in.a, false); break;
        case OpLpmInc: x.lpm(in.a, true); break;
        case OpPush: x.push(in); break;
        case OpPop: x.pop(in); break;
        case OpIn: d[in.a] = x.load(in.k, 1); break;
        case OpOut: x.store(in.k, d[in.a], 1); break;
        // jumps, calls and skips
        case OpRjmp: x.jump(in.k, 2); break;
        case OpIjmp: x.jump(x.word(30) & PcMask, 2); break;
        case OpRcall: x.callTo(in.k); break;
        case OpIcall: x.callTo(x.word(30) & PcMask); break;
        case OpRet: x.ret(); break;
        case OpReti: x.reti(); break;
        case OpBrbs: x.branchIf(x.sreg & in.a, in.k); break;
        case OpBrbc: x.branchIf(!(x.sreg & in.a), in.k); break;
        case OpCpse: x.skipIf(d[in.a] == d[in.b]); break;
        case OpSbrc: x.skipIf(!(d[in.a] & in.b)); break;
        case OpSbrs: x.skipIf(d[in.a] & in.b); break;
        case OpSbic: x.skipIf(!(x.load(in.k, 1) & in.b)); break;
        case OpSbis: x.skipIf(x.load(in.k, 1) & in.b); break;
        // bits and the status register
        case OpCbi: x.ioBit(in, false); break;
        case OpSbi: x.ioBit(in, true); break;
        case OpBset: x.bset(in); break;
        case OpBclr: x.sreg &= static_cast<std::uint8_t>(~in.a); break;
        case OpBst: x.flags(FlagT, (d[in.a] & in.b) ? FlagT : 0); break;
        case OpBld: x.bld(in); break;
        // MCU control
        case OpNop: break;
        case OpIllegal: ++illegal_; break;
        case OpSleep:
        case OpWdr:
        case OpSpm:
            x.control(in.op);
            if (x.abandoned)
                return;
            continue;
        default: __builtin_unreachable(); // every operation has its case
        }
        x.pc = x.next;
        x.cyc += x.n;
    }
    if (x.abandoned)
        return;
    x.finish();
}

void Core::sleepInstruction()
{
    // MCUCR SM1:0: 00 idle, 01 ADC noise reduction, 10 power-down; 11 is reserved and taken
    // as idle.
    static constexpr SleepMode modes[4]
        = {SleepMode::Idle, SleepMode::AdcNoiseReduction, SleepMode::PowerDown, SleepMode::Idle};
    enterSleep(modes[(data_[McucrAddr] >> 3) & 3]);
    if (onSleep)
        onSleep(*this);
}

#undef KORVALIN_INLINE

} // namespace korvalin::avr
