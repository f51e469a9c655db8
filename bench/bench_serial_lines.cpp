// Cost of one line change on the POSIX port: the programmer builds its clock out of these
// calls, so each one is a system call and nothing more. A pty has no modem lines, so the
// ioctl fails, but it still costs the full round trip into the kernel.
#include "serial/clock.h"
#include "serial/rscom.h"
#include "serial/systemlines.h"
#include "tests/support/pty.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace korvalin;

namespace {

template<typename F> double nanosPerCall(int calls, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f(i);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

} // namespace

int main()
{
    constexpr int calls = 100'000;
    test::Pty pty;
    SystemClock clock;
    VirtualKit kit(clock);
    SystemLineFactory lines(VirtualKitOpener(kit));
    PortTable table;
    table.set(2, pty.slavePath());
    Rscom com(clock, lines, table);
    if (!pty.ok() || !com.portOpen("COM2:9600,N,8,1")) {
        std::fprintf(stderr, "cannot open a pty\n");
        return 1;
    }
    std::printf("POSIX port (pty), %d calls each:\n", calls);
    std::printf("  setRts   %8.0f ns/call\n", nanosPerCall(calls, [&](int i) { com.setRts(i & 1); }));
    std::printf("  setTxd   %8.0f ns/call\n", nanosPerCall(calls, [&](int i) { com.setTxd(i & 1); }));
    std::printf("  cts   %8.0f ns/call\n", nanosPerCall(calls, [&](int) { com.cts(); }));

    com.portOpen("COM9:9600,N,8,1");
    std::printf("virtual kit, %d calls each:\n", calls);
    std::printf("  setRts   %8.0f ns/call\n", nanosPerCall(calls, [&](int i) { com.setRts(i & 1); }));
    std::printf("  cts   %8.0f ns/call\n", nanosPerCall(calls, [&](int) { com.cts(); }));
    return 0;
}
