// The core's side of a debugger: breakpoints, watchpoints, early stops and peeking at the
// data space without the side effects of the program's own reads.
#include "attiny85/core.h"

namespace korvalin::avr {

void Core::setBreakpoint(std::uint16_t wordAddress, bool on)
{
    const std::uint16_t w = wordAddress % FlashWords;
    breakpoints_[w] = on ? 1 : 0;
    flashChanged(2 * w, 2); // the decoded word takes (or loses) the mark
}

void Core::setWatch(std::uint16_t addr, std::uint8_t kinds)
{
    if (addr >= DataBytes)
        return; // nothing is mapped there, so nothing can access it
    kinds &= WatchRead | WatchWrite;
    watchCount_ += (kinds != 0) - (watches_[addr] != 0);
    watches_[addr] = kinds;
}

void Core::watchHit(std::uint16_t addr, DebugStop::Kind kind)
{
    if (debugStop_.kind == DebugStop::None)
        debugStop_ = {kind, addr};
    limit_ = 0; // the instruction completes, then the run ends
}

void Core::resume()
{
    debugStop_ = {};
    resumePc_ = pc_;
    resumeCycle_ = cycles_;
}

void Core::onPeek(std::uint16_t addr, ReadHook hook)
{
    peekHooks_.at(addr - IoBase) = std::move(hook);
}

std::uint8_t Core::peekData(std::uint16_t addr)
{
    if (addr >= IoBase && addr < SramBase) {
        // The other read hooks only bring lazily kept state (a counter, an input) up to now.
        if (const ReadHook& peek = peekHooks_[addr - IoBase])
            return peek(*this, addr);
        if (const ReadHook& read = readHooks_[addr - IoBase])
            return read(*this, addr);
    }
    return addr < DataBytes ? data_[addr] : 0;
}

} // namespace korvalin::avr
