#include "virtualkit/pinbus.h"

#include <algorithm>
#include <utility>

namespace korvalin {

PinBus::Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr))
    , id_(std::exchange(other.id_, 0))
{
}

PinBus::Subscription& PinBus::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        bus_ = std::exchange(other.bus_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void PinBus::Subscription::reset()
{
    if (auto* bus = std::exchange(bus_, nullptr))
        bus->remove(id_);
}

PinBus::~PinBus() = default;

PinBus::Subscription PinBus::subscribe(int pin, Immediate listener)
{
    return add(pin, std::move(listener), nullptr);
}

PinBus::Subscription PinBus::subscribeBatched(int pin, Batched listener)
{
    flush();
    return add(pin, nullptr, std::move(listener));
}

PinBus::Subscription PinBus::add(int pin, Immediate immediate, Batched batched)
{
    if (empty() && levelsNow)
        levels_ = levelsNow();
    auto listener = std::make_unique<Listener>();
    listener->id = nextId_++;
    listener->mask = pin == AllPins ? std::uint8_t {(1u << Pins) - 1} : static_cast<std::uint8_t>(1u << pin);
    listener->immediate = std::move(immediate);
    listener->batched = std::move(batched);
    ++(listener->batched ? batched_ : immediate_);
    const std::uint64_t id = listener->id;
    listeners_.push_back(std::move(listener));
    return {this, id};
}

void PinBus::remove(std::uint64_t id)
{
    const auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const auto& l) { return l->id == id; });
    if (it == listeners_.end())
        return;
    Listener& l = **it;
    if (l.batched) {
        // What is buffered belongs to it as much as to the others.
        flush();
        --batched_;
    } else {
        --immediate_;
    }
    l.id = 0;
    l.mask = 0;
    compact();
}

void PinBus::compact()
{
    if (delivering_ == 0)
        std::erase_if(listeners_, [](const auto& l) { return l->id == 0; });
}

void PinBus::tell(const PinEvent& e)
{
    ++delivering_;
    const auto bit = static_cast<std::uint8_t>(1u << e.pin);
    // By index and up to the count at the start: a listener may subscribe another.
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) {
        Listener& l = *listeners_[i];
        if ((l.mask & bit) && l.immediate)
            l.immediate(e);
    }
    --delivering_;
    compact();
}

void PinBus::flush()
{
    if (buffered_ == 0 || flushing_)
        return;
    const std::span<const PinEvent> all(buffer_.data(), std::exchange(buffered_, 0));
    flushing_ = true;
    ++delivering_;
    for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) {
        Listener& l = *listeners_[i];
        if (!l.batched || l.mask == 0)
            continue;
        if (l.mask == (1u << Pins) - 1) {
            l.batched(all);
            continue;
        }
        filtered_.clear();
        std::copy_if(all.begin(), all.end(), std::back_inserter(filtered_),
            [&l](const PinEvent& e) { return (l.mask & (1u << e.pin)) != 0; });
        if (!filtered_.empty())
            l.batched(filtered_);
    }
    flushing_ = false;
    --delivering_;
    compact();
}

} // namespace korvalin
