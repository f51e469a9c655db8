/*
 * Shared helpers for the HEX tests: they locate fixture files, read whole files, build the 8 KiB
 * flash a binary image should leave, assemble Intel HEX records with a valid or deliberately wrong
 * length and checksum, and keep a HEX file on disk in a temporary folder. refusalCases() combines
 * hexRecord and crlf into one malformed file per refusal reason, each paired with the exact
 * listing line expected for it.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::test {

inline QString fixture(const char* name)
{
    // HEX_FIXTURES must be defined as a string literal before this header is included, since
    // QStringLiteral accepts only literals; the file's existence is not checked.
    return QDir(QStringLiteral(HEX_FIXTURES)).filePath(QString::fromLatin1(name));
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, just like an empty file, so callers
    // that need content must check for emptiness themselves.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ATtiny85's whole flash.
using Flash = std::array<std::uint8_t, 8192>;

// The whole flash a file must leave: the toolchain's binary image, 0xFF above it.
inline Flash flashOf(const QString& binFile)
{
    Flash flash;
    // Bytes past the end of the binary stay 0xFF; an unreadable binary therefore gives 0xFF
    // throughout.
    flash.fill(0xFF);
    const QByteArray bin = readFile(binFile);
    std::copy(bin.begin(), bin.end(), flash.begin());
    return flash;
}

// One Intel HEX record with its checksum; lengthField and checksumDelta spoil it on purpose.
inline std::string hexRecord(
    int address, int type, const std::vector<int>& data, int lengthField = -1, int checksumDelta = 0)
{
    // A negative lengthField writes the true byte count; any other value is written as given, so
    // the length field can disagree with the data that follows.
    std::vector<int> raw {
        lengthField < 0 ? static_cast<int>(data.size()) : lengthField, (address >> 8) & 0xFF, address & 0xFF, type};
    raw.insert(raw.end(), data.begin(), data.end());
    int sum = 0;
    for (int b : raw)
        sum += b;
    // The checksum is the two's complement of the low byte of the sum of all other bytes, plus
    // checksumDelta: for hexRecord(0x10, 0, {1}) the bytes 01 00 10 00 01 sum to 0x12, giving
    // :0100100001EE, and a delta of 1 would give EF.
    raw.push_back((-sum + checksumDelta) & 0xFF);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = ":";
    for (int b : raw) {
        out += digits[(b >> 4) & 0xF];
        out += digits[b & 0xF];
    }
    return out;
}

inline const std::string EndRecord = ":00000001FF";

// A HEX file in a temporary folder that lives as long as the object.
class HexFileOnDisk {
public:
    // The file is created at once, empty when no content is given; write() replaces it in place
    // and does not report open failures.
    explicit HexFileOnDisk(const QByteArray& content = {}) { write(content); }
    QString path() const { return dir_.filePath(QStringLiteral("prog.hex")); }
    void write(const QByteArray& content)
    {
        QFile f(path());
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
    }
    // Deletes only the file; the folder lasts as long as the object, so a later write() can create
    // the file again.
    void remove() { QFile::remove(path()); }

private:
    QTemporaryDir dir_;
};

// Lines joined with CR LF, the last one ended too.
inline QByteArray crlf(const std::vector<std::string>& lines)
{
    // An empty string in lines becomes a blank CR LF line; an empty vector gives an empty array.
    QByteArray out;
    for (const auto& l : lines)
        out += QByteArray::fromStdString(l) + "\r\n";
    return out;
}

struct RefusalCase {
    const char* name;
    QByteArray file;
    QString reason; // the line the listing gets
};

// One file for each reason to refuse; the fault stands in line 3, after a good record and
// an empty line.
inline std::vector<RefusalCase> refusalCases()
{
    const std::string good = hexRecord(0, 0, {1, 2, 3, 4});
    const auto third = [&](const std::string& bad) { return crlf({good, "", bad, EndRecord}); };
    const auto at3 = [](const char* why) { return QStringLiteral("Abgelehnt, Zeile 3: ") + QString::fromUtf8(why); };
    return {
        {"no start code", third(hexRecord(0x10, 0, {1}).substr(1)), at3("Satz beginnt nicht mit ':'")},
        {"leading blank", third(std::string(" ").append(hexRecord(0x10, 0, {1}))), at3("Satz beginnt nicht mit ':'")},
        {"letter that is no digit", third(":0100100G01DD"), at3("Zeichen 9 'G' ist keine Hex-Ziffer")},
        {"blank inside", third(":01001000 01DD"), at3("Zeichen 10 ' ' ist keine Hex-Ziffer")},
        {"control character", third(std::string(":01001000\x01") + "1DD"), at3("Zeichen 10 ist keine Hex-Ziffer")},
        {"fields missing", third(":010010"), at3("Satz unvollständig")},
        {"odd digit count", third(hexRecord(0x10, 0, {1}) + "0"), at3("Satz unvollständig")},
        {"length says more", third(hexRecord(0x10, 0, {1, 2}, 3)), at3("Länge 03, aber 2 Datenbytes")},
        {"length says less", third(hexRecord(0x10, 0, {1, 2}, 1)), at3("Länge 01, aber 2 Datenbytes")},
        {"checksum", third(":100000000C9434000C943E000C9434000C943E008D"), at3("Prüfsumme 8D falsch, richtig 8C")},
        {"byte at 8192", third(hexRecord(0x2000, 0, {1})), at3("Adresse 2000 jenseits 8 KiB Flash")},
        {"record across 8192", third(hexRecord(0x1FFE, 0, {1, 2, 3})), at3("Adresse 2000 jenseits 8 KiB Flash")},
        {"record across 0xFFFF", third(hexRecord(0xFFFF, 0, {1, 2})), at3("Adresse FFFF jenseits 8 KiB Flash")},
        {"extended segment address", third(hexRecord(0, 2, {0x10, 0x00})), at3("erweiterte Adresse 1000 statt 0000")},
        {"extended linear address", third(hexRecord(0, 4, {0x00, 0x01})), at3("erweiterte Adresse 0001 statt 0000")},
        {"extended address too short", third(hexRecord(0, 4, {0x00})), at3("Typ 04 mit 1 statt 2 Datenbytes")},
        {"start address too long", third(hexRecord(0, 3, {0, 0, 0, 0, 0})), at3("Typ 03 mit 5 statt 4 Datenbytes")},
        {"end record with data", third(hexRecord(0, 1, {0})), at3("Typ 01 mit 1 statt 0 Datenbytes")},
        {"unknown record type", third(hexRecord(0x10, 6, {1})), at3("unbekannter Satztyp 06")},
        {"no end record", crlf({good, "", good}), at3("Endsatz :00000001FF fehlt")},
        {"LF lines, no end record", QByteArray::fromStdString(good + "\n" + good + "\n"),
            QStringLiteral("Abgelehnt, Zeile 2: Endsatz :00000001FF fehlt")},
        {"empty file", QByteArray(), QStringLiteral("Abgelehnt: Datei ist leer")},
        {"binary file",
            QByteArray("\x7f"
                       "ELF\x01\x01",
                6),
            QStringLiteral("Abgelehnt, Zeile 1: Satz beginnt nicht mit ':'")},
    };
}

} // namespace korvalin::test
