#include "isp/chipreader.h"

#include "isp/fusecycle.h"
#include "isp/isp.h"
#include "serial/rscom.h"

#include <cstdio>
#include <utility>

namespace korvalin {

namespace {

std::string hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

} // namespace

FuseBytes ReadFuses(Isp& isp)
{
    using avr::prog::Op;
    FuseBytes f {};
    f.low = isp.read(Op::ReadFuseLow);
    f.high = isp.read(Op::ReadFuseHigh);
    f.extended = isp.read(Op::ReadFuseExtended);
    return f;
}

ChipReading ReadChip(Isp& isp, Rscom& com)
{
    using avr::prog::Op;
    ChipReading r;
    r.answered = isp.enterFindingPace();
    if (com.portLost())
        return r;
    if (r.answered)
        isp.completeEnable();
    for (std::uint8_t i = 0; i < 3; ++i)
        r.signature[i] = isp.read(Op::ReadSignature, i);
    if (r.answered) {
        r.fuses = ReadFuses(isp);
        r.lock = isp.read(Op::ReadLock);
        r.calibration = isp.read(Op::ReadCalibration);
    }
    if (com.portLost())
        return r;
    com.waitMillis(10);
    isp.leaveProgramming(true);
    return r;
}

std::vector<std::string> DescribeReading(const ChipReading& r)
{
    const SignatureVerdict verdict = JudgeSignature(r.signature);
    std::vector<std::string> lines {"Signatur " + verdict.text};
    if (!r.answered || !verdict.kitChip)
        return lines;
    lines.push_back(
        "Fuses: Low " + hex2(r.fuses.low) + ", High " + hex2(r.fuses.high) + ", Extended " + hex2(r.fuses.extended));
    for (const auto& field : DecodeFuses(r.fuses))
        lines.push_back("  " + field.name + ": " + field.value);
    lines.push_back("Lock-Bits " + hex2(r.lock) + ": " + LockText(r.lock));
    lines.push_back("Kalibrierbyte " + hex2(r.calibration) + " (OSCCAL für 8 MHz)");
    for (const auto& [name, preset] : {std::pair {"Fuses 8 MHz, ZAV Bootloader", Fuses8MHz},
             std::pair {"Fuses 1 MHz, Default Settings", Fuses1MHz}}) {
        const auto changes = PresetChanges(r.fuses, preset);
        if (changes.empty()) {
            lines.push_back(std::string("\"") + name + "\" ändert nichts");
            continue;
        }
        lines.push_back(std::string("\"") + name + "\" ändert:");
        for (const auto& change : changes)
            lines.push_back("  " + change);
    }
    return lines;
}

} // namespace korvalin
