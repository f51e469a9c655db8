/*
 * Checks Intel HEX text and turns it into the flash image and the listing of the Upload tab.
 * ParseHex walks the lines, checks each record's digits, length, checksum, type and address, and
 * stops at the end record; the first fault empties the records and gives a German reason with the
 * line number. readHexFile refuses a missing, odd or oversized file, parses it, and only on
 * success erases the image's first eraseLength bytes, copies the data records in, sets ImageTop
 * and rebuilds the listing. Every failure only appends FailureLines.
 */
#include "upload/heximage.h"

#include "storage/filewriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace korvalin {

namespace {

// Either case is taken; -1 is how ParseHex and HexToByte spot a non-digit.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QString hex(std::uint8_t value)
{
    return QString::fromStdString(ByteToHex(value));
}

// Four uppercase digits, high byte first: 0x2000 gives "2000".
QString hex4(int value)
{
    return hex(static_cast<std::uint8_t>(value >> 8)) + hex(static_cast<std::uint8_t>(value & 0xFF));
}

// The lines of a file, whatever its line ends: CR LF, LF alone or CR alone.
class Lines {
public:
    explicit Lines(std::string_view text)
        : text_(text)
    {
    }
    // Returns false once the text is used up, so a final line end adds no empty line.
    bool next(std::string_view& line)
    {
        if (pos_ >= text_.size())
            return false;
        const auto end = text_.find_first_of("\r\n", pos_);
        line = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        // CR LF counts as one line end: "a\r\nb" gives "a" and "b", while "a\n\rb" gives "a", an
        // empty line and "b".
        if (end != std::string_view::npos && text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
            ++pos_;
        // Counted per line handed out, so the number refers to the line being checked.
        ++number_;
        return true;
    }
    int number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int number_ = 0;
};

} // namespace

std::optional<std::uint8_t> HexToByte(std::string_view pair)
{
    if (pair.size() != 2)
        return std::nullopt;
    const int high = digitValue(pair[0]);
    const int low = digitValue(pair[1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    // Example: "4F" gives 16 * 4 + 15 = 79.
    return static_cast<std::uint8_t>(16 * high + low);
}

std::string ByteToHex(std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[value / 16], digits[value % 16]};
}

int PageCount(int imageTop)
{
    // Rounds up to whole pages: 64 gives 1, 65 gives (65 + 63) / 64 = 2, 0 gives 0.
    return (imageTop + PageBytes - 1) / PageBytes;
}

HexParse ParseHex(std::string_view text)
{
    HexParse out;
    Lines lines(text);
    // Any refusal drops the records already taken, so a caller never sees part of a file.
    const auto refuse = [&out, &lines](const QString& why) {
        out.records.clear();
        out.error = QStringLiteral("Abgelehnt, Zeile %1: %2").arg(lines.number()).arg(why);
        return out;
    };

    std::string_view line;
    while (lines.next(line)) {
        // Trailing blanks and tabs are dropped, so a line of only blanks counts as empty and is
        // skipped.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.front() != ':')
            return refuse(QStringLiteral("Satz beginnt nicht mit ':'"));
        const auto digits = line.substr(1);
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (digitValue(digits[i]) < 0) {
                const auto c = static_cast<unsigned char>(digits[i]);
                // The colon is character 1, so digits[i] is character i + 2; control and non-ASCII
                // bytes are not printed.
                const QString shown = c >= 0x20 && c < 0x7F ? QStringLiteral(" '%1'").arg(QChar(c)) : QString();
                return refuse(QStringLiteral("Zeichen %1%2 ist keine Hex-Ziffer").arg(i + 2).arg(shown));
            }
        }
        // Length, address, type and checksum at least, in whole bytes.
        if (digits.size() < 10 || digits.size() % 2 != 0)
            return refuse(QStringLiteral("Satz unvollständig"));

        std::string bytes;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(static_cast<char>(*HexToByte(digits.substr(i, 2))));
        const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        const int n = byte(0);
        // Five bytes are not data: length, two address bytes, type and checksum. ":0100000041BE"
        // has six bytes, so given is 1.
        const int given = static_cast<int>(bytes.size()) - 5;
        if (given != n)
            return refuse(QStringLiteral("Länge %1, aber %2 Datenbytes").arg(hex(byte(0))).arg(given));
        int sum = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            sum += byte(i);
        // The byte that makes the record's whole sum 0 modulo 256: for 01 00 00 00 41 the sum is
        // 0x42 and the checksum 0xBE.
        const auto wanted = static_cast<std::uint8_t>(-sum & 0xFF);
        const auto checksum = byte(bytes.size() - 1);
        if (checksum != wanted)
            return refuse(QStringLiteral("Prüfsumme %1 falsch, richtig %2").arg(hex(checksum), hex(wanted)));

        HexRecord record;
        record.address = static_cast<std::uint16_t>(256 * byte(1) + byte(2));
        record.type = byte(3);
        record.data = bytes.substr(4, static_cast<std::size_t>(n));

        const auto needLength = [&](int length) {
            return n == length
                ? QString()
                : QStringLiteral("Typ %1 mit %2 statt %3 Datenbytes").arg(hex(record.type)).arg(n).arg(length);
        };
        switch (record.type) {
        case 0x00:
            // Example: address 0x1FFE with 4 bytes ends at 8194 > 8192, and the message names
            // 0x2000, the first byte beyond the flash.
            if (record.address + n > FlashBytes) {
                const int first = std::max<int>(record.address, FlashBytes);
                return refuse(QStringLiteral("Adresse %1 jenseits 8 KiB Flash").arg(hex4(first)));
            }
            break;
        case 0x01:
            if (const auto why = needLength(0); !why.isEmpty())
                return refuse(why);
            // The end record closes the file; any lines after it are never read.
            out.records.push_back(std::move(record));
            return out;
        case 0x02: // extended segment address
        case 0x04: // extended linear address
            if (const auto why = needLength(2); !why.isEmpty())
                return refuse(why);
            // Only a zero upper address is taken, so every data address stays within the 16-bit
            // range checked above.
            if (byte(4) != 0 || byte(5) != 0)
                return refuse(QStringLiteral("erweiterte Adresse %1 statt 0000").arg(hex(byte(4)) + hex(byte(5))));
            break;
        case 0x03: // start segment address: where to jump, not data
        case 0x05: // start linear address
            if (const auto why = needLength(4); !why.isEmpty())
                return refuse(why);
            break;
        default: return refuse(QStringLiteral("unbekannter Satztyp %1").arg(hex(record.type)));
        }
        out.records.push_back(std::move(record));
    }
    // Only text with no line at all is called empty; blank lines alone end in the missing end
    // record below.
    if (lines.number() == 0) {
        out.error = QStringLiteral("Abgelehnt: Datei ist leer");
        return out;
    }
    return refuse(QStringLiteral("Endsatz :00000001FF fehlt"));
}

QStringList FailureLines(const QString& file, const QString& why)
{
    // The leading empty string parts the message from what the listing showed before.
    QStringList lines {QString()};
    if (!file.isEmpty())
        lines << QStringLiteral("Datei %1:").arg(QFileInfo(file).fileName());
    lines << why << QStringLiteral("Chip unverändert");
    return lines;
}

HexImage::HexImage()
{
    for (int i = 0; i < ListingStartLines; ++i)
        listing.append(QString());
}

HexImage::ReadResult HexImage::readHexFile(int eraseLength, bool trimListing)
{
    const auto fail = [this](ReadResult result, const QString& why) {
        listing.append(FailureLines(hexFile, why));
        return result;
    };
    if (hexFile.isEmpty())
        return fail(ReadResult::NotOpened, QStringLiteral("Keine Datei gewählt: erst \"Load Hex\""));
    // A FIFO or a terminal would block the window in the open or the read until someone
    // writes to it; only a regular file (or a link to one) is opened.
    if (const FileCheck check = CheckFile(QFile::encodeName(hexFile).toStdString());
        check.kind == FileCheck::Kind::Refused)
        return fail(ReadResult::NotOpened,
            QStringLiteral("Abgelehnt: %1 ist keine normale Datei (%2)")
                .arg(QFileInfo(hexFile).fileName(), QString::fromStdString(check.reason)));
    QFile file(hexFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ReadResult::NotOpened,
            QStringLiteral("Datei lässt sich nicht öffnen: %1 (%2)").arg(hexFile, file.errorString()));
    const QByteArray content = file.read(MaxHexFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(ReadResult::Refused, QStringLiteral("Abgelehnt: Lesefehler (%1)").arg(file.errorString()));
    if (content.size() > MaxHexFileBytes)
        return fail(ReadResult::Refused, QStringLiteral("Abgelehnt: Datei größer als 16 MiB"));

    const HexParse parse = ParseHex(std::string_view(content.constData(), static_cast<std::size_t>(content.size())));
    if (!parse.error.isEmpty())
        return fail(ReadResult::Refused, parse.error);

    // A negative eraseLength erases nothing; bytes at and above the clamped length keep what
    // earlier reads left there.
    std::fill_n(FlashImage.begin(), std::clamp(eraseLength, 0, FlashImageSize), std::uint8_t {0xFF});
    int top = 0;
    for (const auto& r : parse.records) {
        if (r.type != 0x00)
            continue;
        for (std::size_t k = 0; k < r.data.size(); ++k)
            FlashImage[r.address + k] = static_cast<std::uint8_t>(r.data[k]);
        if (!r.data.empty())
            top = std::max(top, r.address + static_cast<int>(r.data.size()));
    }
    // top is at most FlashBytes, 8192, so it fits the 16-bit field.
    ImageTop = static_cast<std::uint16_t>(top);
    buildListing(parse.records, trimListing);
    return ReadResult::Read;
}

void HexImage::buildListing(const std::vector<HexRecord>& records, bool trimListing)
{
    listing.clear();
    listing.append(QString());
    for (const auto& r : records) {
        // The check comes before each record, so a trimmed listing restarts with the next record
        // and without its leading empty line.
        if (trimListing && listing.size() > ListingTrimLines)
            listing.clear();
        std::string line = ByteToHex(static_cast<std::uint8_t>(r.address >> 8))
            + ByteToHex(static_cast<std::uint8_t>(r.address & 0xFF)) + ' ';
        for (std::size_t k = 0; k < r.data.size(); ++k) {
            // Bytes from the 17th on go to one continuation line, in the same columns.
            if (k == 16) {
                listing.append(QString::fromStdString(line));
                // Five blanks stand for the four address digits and their space, keeping
                // continuation bytes under the bytes above.
                line = "     ";
            }
            line += ' ' + ByteToHex(static_cast<std::uint8_t>(r.data[k]));
        }
        listing.append(QString::fromStdString(line));
    }
}

bool HexImage::pageBlank(int page) const
{
    const int from = page * PageBytes;
    // The last page runs past FlashImageSize; bytes beyond the image are not read.
    for (int i = from; i < from + PageBytes && i < FlashImageSize; ++i)
        if (FlashImage[static_cast<std::size_t>(i)] != 0xFF)
            return false;
    return true;
}

} // namespace korvalin
