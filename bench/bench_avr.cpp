// The AVR engine's speed: emulated cycles per host second on a tight loop and on soft-float
// arithmetic, against simavr on the same HEX in the same run, and the share of one core that
// running an 8 MHz program in real time costs.

#include "tests/support/avrprogram.h"

#include <cstdio>
#include <ctime>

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

} // namespace

int main()
{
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

    // Real time at 8 MHz (CKDIV8 unprogrammed): the host's time for 10 s of the chip's.
    test::AvrProgram p(QStringLiteral("cpu_softfloat"));
    if (!p.ok())
        return 1;
    p.chip.fuses().low = 0xE2;
    p.chip.powerOn();
    const auto t0 = Clock::now();
    p.runMs(10'000);
    const double host = seconds(t0);
    std::printf("8 MHz soft-float program in real time: %.2f %% of one core (goal < 10 %%)\n",
                100.0 * host / 10.0);
    return 0;
}
