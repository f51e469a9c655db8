#include "isp/verify.h"

#include "isp/chipreader.h"
#include "isp/isp.h"

#include <cstdio>

namespace korvalin {

void VerifyResult::note(const std::string& at, std::uint8_t wrote, std::uint8_t got)
{
    if (differing++ > 0)
        return;
    where = at;
    written = wrote;
    read = got;
}

std::string VerifyResult::text() const
{
    if (ok())
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "Prüfung: %s geschrieben %02X, gelesen %02X (%d %s verschieden)", where.c_str(),
        unsigned {written}, unsigned {read}, differing, differing == 1 ? "Byte" : "Bytes");
    return text;
}

void VerifyPage(Isp& isp, int page, std::span<const std::uint8_t> expected, VerifyResult& result)
{
    const int firstWord = page * static_cast<int>(expected.size() / 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int word = firstWord + static_cast<int>(i / 2);
        const std::uint8_t got = isp.read(
            i % 2 == 0 ? avr::prog::Op::ReadFlashLow : avr::prog::Op::ReadFlashHigh, static_cast<std::uint16_t>(word));
        if (got != expected[i]) {
            char at[32];
            std::snprintf(at, sizeof at, "Adresse 0x%04X", 2 * firstWord + static_cast<int>(i));
            result.note(at, expected[i], got);
        }
    }
}

VerifyResult VerifyFuses(Isp& isp, const FuseBytes& written)
{
    const FuseBytes read = ReadFuses(isp);
    VerifyResult result;
    if (read.low != written.low)
        result.note("Fuse Low", written.low, read.low);
    if (read.high != written.high)
        result.note("Fuse High", written.high, read.high);
    if ((read.extended & 0x01) != (written.extended & 0x01))
        result.note("Fuse Extended", written.extended, read.extended);
    return result;
}

} // namespace korvalin
