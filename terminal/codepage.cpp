#include "terminal/codepage.h"

#include <array>

namespace korvalin {

namespace {

constexpr std::array<char16_t, 32> High = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021', // 0x80
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F', // 0x88
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014', // 0x90
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178', // 0x98
};

} // namespace

char16_t FromWindows1252(std::uint8_t byte)
{
    return byte >= 0x80 && byte <= 0x9F ? High[byte - 0x80] : char16_t(byte);
}

std::optional<std::uint8_t> ToWindows1252(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < High.size(); ++i)
        if (High[i] == c)
            return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

char16_t ReceivedGlyph(std::uint8_t byte)
{
    if (byte == 13)
        return u'\u21B5';
    if (byte == 9)
        return u'\u2192';
    const char16_t c = FromWindows1252(byte);
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) ? u'\uFFFD' : c;
}

} // namespace korvalin
