#pragma once

#include "serial/serialline.h"

namespace korvalin {

class VirtualKit;

// The program's own lines: the platform's serial ports, and the virtual kit for the
// target "virtual".
class SystemLineFactory final : public LineFactory {
public:
    explicit SystemLineFactory(VirtualKit* kit)
        : kit_(kit)
    {
    }
    std::unique_ptr<SerialLine> openLine(const std::string& target, std::string& error) override;

private:
    VirtualKit* kit_;
};

} // namespace korvalin
