#include "isp/fusecycle.h"

#include "isp/isp.h"
#include "isp/verify.h"
#include "serial/noport.h"
#include "serial/rscom.h"

namespace korvalin {

bool FuseCycle(Isp& isp, Rscom& com, std::uint8_t high, std::uint8_t low, std::uint8_t extended,
    const std::function<void(const char*)>& show, const std::function<void(const char*)>& explain, bool verify,
    std::string* detail)
{
    if (com.handle() != Rscom::Handle::Open) {
        show(StatusError);
        if (explain)
            explain(NoPortText);
        return false;
    }
    const Rscom::LineTime lineTime(com);
    bool ok = isp.enterFindingPace();
    // A device that went away ends the cycle at once: nothing is left to release.
    if (com.portLost()) {
        show(StatusError);
        return false;
    }
    if (!ok || !verify)
        show(ok ? StatusOk : StatusError);
    if (ok) {
        isp.completeEnable();
        if (!isp.writeFuses(high, low, extended) || com.portLost()) {
            ok = false;
            show(StatusError);
        } else if (verify) {
            const VerifyResult check = VerifyFuses(isp, {low, high, extended});
            ok = check.ok() && !com.portLost();
            if (detail)
                *detail = check.text();
            show(ok ? StatusOk : StatusError);
        }
    }
    if (com.portLost())
        return false;
    com.waitMillis(10);
    // The chip starts with its new fuses only after the port's buffers are emptied, so that
    // nothing queued during the cycle reaches a program that has just started.
    isp.leaveProgramming(true);
    return ok;
}

} // namespace korvalin
