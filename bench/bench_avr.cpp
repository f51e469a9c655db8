// The AVR engine's speed: emulated cycles per host second on a tight loop and on soft-float
// arithmetic, against simavr on the same HEX in the same run; the share of one core that
// running an 8 MHz program in real time costs; and how fast Timer1 from the 64 MHz PLL,
// toggling a pin at every compare match, runs against real time.

#include "tests/support/avrprogram.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#ifndef KORVALIN_NO_SIMAVR
extern "C" {
#include <sim_avr.h>
}
#endif

using namespace korvalin;
using korvalin::avr::Cycle;

namespace {

// The process's CPU time: the machine may be shared, and the figures are about what the engine
// costs, not what else runs.
struct Clock {
    using time_point = double;
    static double now()
    {
        timespec ts {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
};

double seconds(double from)
{
    return Clock::now() - from;
}

// Our engine: cycles per host second over `cycles` emulated cycles from power-on.
double ours(const char* name, Cycle cycles)
{
    test::AvrProgram p(QString::fromLatin1(name));
    if (!p.ok()) {
        std::printf("%s\n", qPrintable(p.error));
        return 0;
    }
    p.chip.powerOn();
    p.chip.runUntil(avr::ms(70)); // past the start-up delay
    avr::Core& core = p.chip.core();
    const Cycle c0 = core.cycles();
    const auto t0 = Clock::now();
    p.chip.runUntil(core.timeOfCycle(c0 + cycles));
    return static_cast<double>(core.cycles() - c0) / seconds(t0);
}

#ifndef KORVALIN_NO_SIMAVR
void quiet(avr_t*, int, const char*, va_list) { }

double simavr(const char* name, Cycle cycles)
{
    test::AvrProgram p(QString::fromLatin1(name));
    if (!p.ok())
        return 0;
    avr_global_logger_set(quiet);
    avr_t* sim = avr_make_mcu_by_name("attiny85");
    avr_init(sim);
    sim->log = 0;
    avr_loadcode(sim, p.chip.flash().data(), avr::FlashBytes, 0);
    const avr_cycle_count_t c0 = sim->cycle;
    const auto t0 = Clock::now();
    while (sim->cycle - c0 < static_cast<avr_cycle_count_t>(cycles)) {
        const int state = avr_run(sim);
        if (state == cpu_Done || state == cpu_Crashed)
            break;
    }
    const double rate = static_cast<double>(sim->cycle - c0) / seconds(t0);
    avr_terminate(sim);
    return rate;
}
#endif

// Timer1 from the PLL toggling OC1A (avr/tests/perf_timer1_pll.c) at 8 MHz: chip seconds per
// host second (above 1: faster than real time), with every pin change heard as the board hears
// it. Runs for half a second of host time, or ten of the chip's.
void timer1Pll(const char* label, std::uint8_t programCase)
{
    test::AvrProgram p(QStringLiteral("perf_timer1_pll"));
    if (!p.ok()) {
        std::printf("%s\n", qPrintable(p.error));
        return;
    }
    std::int64_t edges = 0;
    p.chip.onPinChange = [&edges](int, avr::PinDrive, avr::Picos) { ++edges; };
    p.chip.fuses().low = 0xE2;
    p.chip.powerOn();
    p.chip.core().data()[0x60] = programCase;
    p.chip.runUntil(avr::ms(70)); // start-up delay and PLL lock
    const std::int64_t edges0 = edges;
    const avr::Picos chip0 = p.chip.now();
    avr::Picos chip = chip0;
    const auto t0 = Clock::now();
    double host = 0;
    while (host < 0.5 && chip - chip0 < avr::ms(10'000)) {
        chip += avr::ms(1);
        p.chip.runUntil(chip);
        host = seconds(t0);
    }
    const double chipSeconds = static_cast<double>(chip - chip0) * 1e-12;
    std::printf("%-26s %10.3f %14.0f\n", label, chipSeconds / host, static_cast<double>(edges - edges0) / chipSeconds);
}

} // namespace

// With an argument, one part only (for a profiler): "cpu", "ours [cycles]" (the engine's side
// of it), "timer1".
int main(int argc, char** argv)
{
    const std::string part = argc > 1 ? argv[1] : "";
    if (part == "timer1") {
        timer1Pll("OCR1C = 1, idle sleep", 0);
        timer1Pll("OCR1C = 15, busy loop", 0x81);
        return 0;
    }
    if (part == "ours") {
        const Cycle n = argc > 2 ? std::atoll(argv[2]) : 300'000'000;
        for (const char* name : {"cpu_loop", "cpu_softfloat"})
            std::printf("%-14s %16.0f\n", name, ours(name, n));
        return 0;
    }
    constexpr Cycle cycles = 300'000'000;
    std::printf("AVR engine, %lld emulated cycles per program\n", static_cast<long long>(cycles));
    std::printf("%-14s %16s %16s %8s\n", "program", "ours cycles/s", "simavr cycles/s", "ratio");
    for (const char* name : {"cpu_loop", "cpu_softfloat"}) {
        const double a = ours(name, cycles);
#ifndef KORVALIN_NO_SIMAVR
        const double b = simavr(name, cycles);
        std::printf("%-14s %16.0f %16.0f %7.2fx\n", name, a, b, b > 0 ? a / b : 0.0);
#else
        std::printf("%-14s %16.0f %16s\n", name, a, "(no simavr)");
#endif
    }
    if (part == "cpu")
        return 0;

    // Real time at 8 MHz (CKDIV8 unprogrammed): the host's time for 10 s of the chip's.
    test::AvrProgram p(QStringLiteral("cpu_softfloat"));
    if (!p.ok())
        return 1;
    p.chip.fuses().low = 0xE2;
    p.chip.powerOn();
    const auto t0 = Clock::now();
    p.runMs(10'000);
    const double host = seconds(t0);
    std::printf("8 MHz soft-float program in real time: %.2f %% of one core (goal < 10 %%)\n", 100.0 * host / 10.0);

    std::printf("\nTimer1 from the PLL, CTC, OC1A toggling, 8 MHz system clock\n");
    std::printf("%-26s %10s %14s\n", "program", "real time", "edges/s");
    timer1Pll("OCR1C = 1, idle sleep", 0);
    timer1Pll("OCR1C = 15, idle sleep", 1);
    timer1Pll("OCR1C = 255, idle sleep", 2);
    timer1Pll("OCR1C = 1, busy loop", 0x80);
    timer1Pll("OCR1C = 15, busy loop", 0x81);
    timer1Pll("OCR1C = 255, busy loop", 0x82);
    return 0;
}
