#pragma once

#include "serial/serialline.h"

#include <functional>

namespace korvalin {

// The program's own lines: the platform's serial ports, and for the target "virtual" whatever
// the caller hands in (the window composes the virtual kit; the serial layer knows nothing of
// it).
class SystemLineFactory final : public LineFactory {
public:
    using VirtualOpener = std::function<std::unique_ptr<SerialLine>(std::string& error)>;

    explicit SystemLineFactory(VirtualOpener openVirtual = {})
        : openVirtual_(std::move(openVirtual))
    {
    }
    std::unique_ptr<SerialLine> openLine(const std::string& target, std::string& error) override;

private:
    VirtualOpener openVirtual_;
};

} // namespace korvalin
