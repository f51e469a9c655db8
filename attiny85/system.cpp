#include "attiny85/system.h"

#include "attiny85/serialprogramming.h"

#include <algorithm>

namespace korvalin::avr {

namespace {

using reg::bit;
constexpr std::uint8_t Clkpce = bit(reg::CLKPCE);
constexpr std::uint8_t Spmen = bit(reg::SPMEN), Pgers = bit(reg::PGERS), Pgwrt = bit(reg::PGWRT), Rflb = bit(reg::RFLB),
                       Ctpb = bit(reg::CTPB), Rsig = bit(reg::RSIG);
constexpr std::uint8_t PrrBits = bit(reg::PRTIM1) | bit(reg::PRTIM0) | bit(reg::PRUSI) | bit(reg::PRADC);
constexpr int PageBytes = 64;
constexpr Picos FlashWriteTime = 4'500'000'000; // tWD_FLASH, 4.5 ms: the CPU halts meanwhile

} // namespace

// The datasheet's curve of frequency against OSCCAL at 25 C, taken as two straight lines:
// OSCCAL bit 7 picks the range, CAL6:0 steps within it. The low range spans 4.0 to 10.35 MHz
// (50 % to 130 % of 8 MHz), the high range 7.3 to 16.2 MHz, so that the two overlap (0x7F runs
// faster than 0x80) and the calibration byte 0x8A gives 8.0 MHz.
double rcOscillatorHz(std::uint8_t osccal)
{
    const int cal = osccal & 0x7F;
    if (osccal & 0x80)
        return 7.3e6 + cal * 0.07e6;
    return 4.0e6 + cal * 0.05e6;
}

System::System(
    Core& core, std::array<std::uint8_t, FlashBytes>& flash, const Attiny85::Fuses& fuses, const std::uint8_t& lockBits)
    : core_(core)
    , flash_(flash)
    , stored_(fuses)
    , lockBits_(lockBits)
    , latched_(fuses)
{
    pageBuffer_.fill(0xFF);
    core.addPeripheral(this);
    core.onWrite(reg::MCUSR, [this](Core&, const IoWrite& w, std::uint8_t) {
        // Flags are cleared by writing 0; writing 1 keeps them as they are.
        mcusr_ &= w.value;
        return mcusr_;
    });
    core.onWrite(reg::CLKPR, [this](Core&, const IoWrite& w, std::uint8_t) { return writeClkpr(w.value); });
    core.onRead(reg::CLKPR, [this](Core& c, std::uint16_t) {
        return static_cast<std::uint8_t>(clkps_ | (c.cycles() <= clkpceUntil_ ? Clkpce : 0));
    });
    core.onWrite(reg::SPMCSR, [this](Core&, const IoWrite& w, std::uint8_t) { return writeSpmcsr(w.value); });
    core.onRead(reg::SPMCSR, [this](Core& c, std::uint16_t a) {
        std::uint8_t v = c.data()[a];
        if (c.cycles() >= spmUntil_)
            v &= static_cast<std::uint8_t>(~(Spmen | Pgers | Pgwrt | Rflb | Ctpb | Rsig));
        return v;
    });
    core.onWrite(reg::OSCCAL, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store);
        clockFromFuses();
        applyClock();
        return store;
    });
    core.onWrite(reg::PRR, [this](Core& c, const IoWrite& w, std::uint8_t store) {
        storeNow(c, w.addr, store & PrrBits);
        if (onPowerReduction)
            onPowerReduction(c.data()[w.addr]);
        return c.data()[w.addr];
    });
    core.onSpm = [this](Core&) { spm(); };
    core.onLpm = [this](Core&, std::uint16_t z) { return lpmOverride(z); };
}

void System::powerOn()
{
    // Registers and SRAM hold no defined value at power-on; zeros keep runs repeatable.
    std::fill(core_.data(), core_.data() + DataBytes, std::uint8_t {0});
    mcusr_ = 0;
    resetPinLow_ = false;
    restart(Porf);
}

void System::setResetPin(bool high)
{
    if (resetDisabled() || high == !resetPinLow_)
        return;
    resetPinLow_ = !high;
    if (resetPinLow_) {
        core_.cancel(*this);
        mcusr_ |= Extrf;
        core_.reset();
        core_.setHalted(true);
    } else {
        // Leaving reset, which is also how a programmer leaves programming mode: the fuses
        // written meanwhile take effect now. The start-up delay runs from the rising edge.
        latched_ = stored_;
        core_.reset();
        core_.schedule(*this, core_.now() + resetDelay());
    }
}

void System::resetFrom(std::uint8_t mcusrFlag)
{
    if (resetPinLow_)
        return;
    restart(mcusrFlag);
}

void System::restart(std::uint8_t mcusrFlags)
{
    mcusr_ |= mcusrFlags;
    latched_ = stored_;
    core_.reset();
    core_.setHalted(true);
    core_.schedule(*this, core_.now() + resetDelay());
}

void System::fire(Core& core, Picos)
{
    if (sourceHz_ > 0) {
        core.setHalted(false);
        if (onStarted)
            onStarted();
    }
}

void System::reset(Core& core)
{
    std::uint8_t* d = core.data();
    d[reg::MCUSR] = mcusr_;
    d[reg::OSCCAL] = Attiny85::CalibrationByte;
    clkps_ = (latched_.low & bit(reg::CKDIV8)) ? 0 : 3; // CKDIV8 programmed: the clock starts divided by 8
    clkpceUntil_ = -1;
    spmUntil_ = -1;
    d[reg::CLKPR] = static_cast<std::uint8_t>(clkps_);
    pageBuffer_.fill(0xFF);
    slept_ = SleepMode::Awake;
    clockFromFuses();
    applyClock();
    if (onPowerReduction)
        onPowerReduction(0);
}

void System::clockFromFuses()
{
    // The PLL multiplies the RC oscillator by 8: OSCCAL tunes it too.
    const double rc = rcOscillatorHz(core_.data()[reg::OSCCAL]);
    switch (cksel()) {
    case 0x1: sourceHz_ = rc * 2; break; // PLL: 64 MHz / 4
    case 0x2: sourceHz_ = rc; break;
    case 0x3: sourceHz_ = rc * 0.8; break; // ATtiny15 compatibility: PLL / 10
    case 0x4: sourceHz_ = 128e3; break;
    default: sourceHz_ = 0; break; // external clock or crystal: none on the kit
    }
}

void System::applyClock(Cycle from)
{
    if (sourceHz_ <= 0)
        return;
    const auto period = static_cast<Picos>(1e12 / sourceHz_ + 0.5);
    core_.setCyclePicos(period << clkps_, from);
}

double System::clockHz() const
{
    return sourceHz_ / static_cast<double>(1 << clkps_);
}

// Delay from a reset's release to the first instruction: 14 CK plus the time SUT gives.
Picos System::resetDelay() const
{
    Cycle ck = 14;
    Picos time = 0;
    const int s = sut();
    if (cksel() == 0x1 || cksel() == 0x3) {
        // The PLL needs 1K or 16K CK to lock; 4 ms or 64 ms for the supply.
        ck += (s & 1) ? 16384 : 1024;
        time = (s & 2) ? ms(64) : ms(4);
    } else {
        // Internal oscillators: 6 CK to start, SUT 00 none, 01 4 ms, 10 (and reserved 11)
        // 64 ms.
        ck += 6;
        time = s == 0 ? 0 : s == 1 ? ms(4) : ms(64);
    }
    return time + ck * core_.cyclePicos();
}

Cycle System::powerDownStartup() const
{
    if (cksel() == 0x1 || cksel() == 0x3)
        return (sut() & 1) ? 16384 : 1024;
    return 6;
}

void System::sleepChanged(Core& core, SleepMode mode)
{
    // The oscillator stopped in power-down and needs its start-up time again.
    if (mode == SleepMode::Awake && slept_ == SleepMode::PowerDown)
        core.stall(powerDownStartup());
    slept_ = mode;
}

std::uint8_t System::writeClkpr(std::uint8_t value)
{
    Core& c = core_;
    if (value == Clkpce) {
        // The change enable bit opens a window of four cycles for the new prescaler.
        clkpceUntil_ = c.cycles() + 4;
    } else if (!(value & Clkpce) && c.cycles() <= clkpceUntil_) {
        clkpceUntil_ = -1;
        // Reserved settings 1001..1111 divide by 256, the largest defined factor.
        clkps_ = std::min(value & 0x0F, 8);
        // The datasheet's switch time: T1 + T2 to T1 + 2 T2 from the write (the end of the
        // writing cycle), with two clock edges in between. The prescaler switches on the first
        // edge of the new division after the old clock's next edge: one more cycle of the old
        // length T1, then the new period T2.
        applyClock(c.cycles() + 2);
    }
    return static_cast<std::uint8_t>(clkps_);
}

std::uint8_t System::writeSpmcsr(std::uint8_t value)
{
    if (value & Spmen) {
        spmUntil_ = core_.cycles() + 4;
        if (value & (Rflb | Rsig))
            core_.overrideLpmUntil(core_.cycles() + 3);
    }
    return value & 0x3F;
}

void System::spm()
{
    Core& c = core_;
    const std::uint8_t cmd = c.data()[reg::SPMCSR];
    // SPM only acts inside SPMEN's window, and only with SELFPRGEN programmed.
    if (c.cycles() > spmUntil_ || !(cmd & Spmen) || (latched_.extended & bit(reg::SELFPRGEN)))
        return;
    spmUntil_ = -1;
    c.data()[reg::SPMCSR] = 0;
    const int z = (c.reg(30) | (c.reg(31) << 8)) % FlashBytes;
    const int page = z & ~(PageBytes - 1);
    if (cmd & Ctpb) {
        pageBuffer_.fill(0xFF);
    } else if (cmd & Pgers) {
        std::fill_n(flash_.begin() + page, PageBytes, std::uint8_t {0xFF});
        c.flashChanged(page, PageBytes);
        c.stall(FlashWriteTime / c.cyclePicos());
        if (onFlashWrite)
            onFlashWrite(page);
    } else if (cmd & Pgwrt) {
        // Programming only clears bits: a page not erased first keeps its zeros.
        for (int i = 0; i < PageBytes; ++i)
            flash_[page + i] &= pageBuffer_[i];
        pageBuffer_.fill(0xFF);
        c.flashChanged(page, PageBytes);
        c.stall(FlashWriteTime / c.cyclePicos());
        if (onFlashWrite)
            onFlashWrite(page);
    } else if (!(cmd & (Rflb | Rsig))) {
        const int at = z & (PageBytes - 2);
        pageBuffer_[at] = c.reg(0);
        pageBuffer_[at + 1] = c.reg(1);
    }
}

// LPM right after SPMCSR's RFLB or RSIG reads fuses, lock bits or the signature row.
int System::lpmOverride(std::uint16_t z) const
{
    const std::uint8_t cmd = core_.data()[reg::SPMCSR];
    if (cmd & Rflb) {
        switch (z) {
        case 0: return stored_.low;
        case 1: return lockBits_;
        case 2: return stored_.extended;
        case 3: return stored_.high;
        default: return 0xFF;
        }
    }
    if (cmd & Rsig) {
        if (z == 1)
            return Attiny85::CalibrationByte;
        if (z % 2 == 0 && z / 2 < static_cast<int>(Signature.size()))
            return Signature[z / 2];
        return 0xFF;
    }
    return -1;
}

} // namespace korvalin::avr
