#pragma once

#include <functional>
#include <vector>

namespace korvalin {

// A programming cycle needs RTS, TXD and DTR to itself from the reset pulse to the release,
// and the cycles let the window process messages in between. While one runs, everything
// that would move those lines or start another cycle is switched off through the gate.
class CycleGate {
public:
    bool busy() const { return busy_; }

    // Called with true when a cycle starts and false when it ends.
    void onChange(std::function<void(bool)> listener) { listeners_.push_back(std::move(listener)); }

    // Called where a cycle shows its progress (status box, progress bar), between its timed
    // steps: the one moment a watcher of the chip may look at it and paint.
    void onProgress(std::function<void()> listener) { progressListeners_.push_back(std::move(listener)); }
    void progress()
    {
        for (auto& l : progressListeners_)
            l();
    }

    // Holds the gate for one cycle; a second cycle cannot start while one runs.
    class Cycle {
    public:
        explicit Cycle(CycleGate& gate)
            : gate_(gate.busy_ ? nullptr : &gate)
        {
            if (gate_)
                gate_->set(true);
        }
        ~Cycle()
        {
            if (gate_)
                gate_->set(false);
        }
        Cycle(const Cycle&) = delete;
        Cycle& operator=(const Cycle&) = delete;
        // False when another cycle already held the gate: do nothing then.
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        CycleGate* gate_;
    };

private:
    void set(bool busy)
    {
        busy_ = busy;
        for (auto& l : listeners_)
            l(busy);
    }

    bool busy_ = false;
    std::vector<std::function<void(bool)>> listeners_;
    std::vector<std::function<void()>> progressListeners_;
};

} // namespace korvalin
