#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin {

// Flash page size of the ATtiny85 in 16-bit words, and in bytes.
inline constexpr int PageWords = 32;
inline constexpr int PageBytes = 2 * PageWords;
// The ATtiny85 has 8 KiB of flash; the page address wraps beyond it, so a byte above it
// would land on page 0.
inline constexpr int FlashBytes = 8192;
// The image is larger than the flash; nothing above FlashBytes is ever programmed.
inline constexpr int FlashImageSize = 10002;
// The memo holds this many empty lines before the first read.
inline constexpr int ListingStartLines = 148;
// "Reload" empties the listing when it has grown past this many lines.
inline constexpr int ListingTrimLines = 260;
// Far beyond any HEX file for 8 KiB (about 120 KiB with one byte per record): a larger file
// was chosen by mistake and is refused before it is read into memory.
inline constexpr qint64 MaxHexFileBytes = 16 * 1024 * 1024;

// Two hexadecimal digits, upper- or lowercase; nullopt for anything else.
std::optional<std::uint8_t> HexToByte(std::string_view pair);
// Two uppercase digits with a leading zero.
std::string ByteToHex(std::uint8_t value);
// Pages from 0 up to the one that holds byte imageTop - 1; 0 for an empty image.
int PageCount(int imageTop);

// One record of an accepted file, as the listing shows it.
struct HexRecord {
    std::uint16_t address = 0;
    std::uint8_t type = 0;
    std::string data;
};

// A whole file checked against the format: the records up to the end record, or the first
// reason to refuse the file (a German line for the listing).
struct HexParse {
    std::vector<HexRecord> records;
    QString error; // empty when the file is sound
};
HexParse ParseHex(std::string_view text);

// What the listing gets when a file is not taken: an empty line that parts it from the
// listing before, the file's name, why, and that the chip keeps its program.
QStringList FailureLines(const QString& file, const QString& why);

// The program between reading and programming: the flash image, where its data end, the
// file it came from and the listing shown on the "Upload" tab.
class HexImage {
public:
    HexImage();

    // Byte 2w is the low byte of flash word w; erased flash reads 0xFF. All 0x00 until the
    // first read succeeds.
    std::array<std::uint8_t, FlashImageSize> FlashImage {};
    // One past the highest address the last accepted file wrote; 0 if it wrote none.
    std::uint16_t ImageTop = 0;
    // The file that "Load Hex" named last; empty before.
    QString hexFile;
    QStringList listing;

    enum class ReadResult {
        Read, // the file was sound: image, ImageTop and listing replaced
        NotOpened, // no name yet, or the file could not be opened
        Refused, // read, but unsound or unreadable: nothing changed but a line in the listing
    };
    // Reads hexFile whole and checks it before anything changes. On success the first
    // eraseLength bytes of the image read 0xFF where the file gives nothing, the bytes above
    // keep their values. trimListing empties the listing whenever it grows past 260 lines.
    // Any failure appends FailureLines to the listing and changes nothing else.
    ReadResult readHexFile(int eraseLength, bool trimListing);

    bool pageBlank(int page) const;

private:
    void buildListing(const std::vector<HexRecord>& records, bool trimListing);
};

} // namespace korvalin
