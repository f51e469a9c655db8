#pragma once

#include <cstdint>
#include <optional>

namespace korvalin {

// Windows-1252, the single-byte code page of the kit's users: Latin-1 with typographic
// characters in 0x80-0x9F. The five codes it leaves undefined pass as the C1 controls of
// the same value, so every byte has a character and back.
char16_t FromWindows1252(std::uint8_t byte);
// The byte for a character, or nothing when the code page has none.
std::optional<std::uint8_t> ToWindows1252(char32_t c);

// How a received byte shows in the text memo: always one glyph, so what a learner sees
// lines up with what the line rules count. CR shows as U+21B5 and TAB as U+2192; the other
// controls, DEL and the C1 codes without a character as U+FFFD (the number memo has their
// values). Common fonts carry these glyphs; the Control Pictures block they often lack.
char16_t ReceivedGlyph(std::uint8_t byte);

} // namespace korvalin
