/*
 * Checks how HexImage reads an Intel HEX file into its flash image: most tests write content to a
 * temporary file through read(), call readHexFile with an erase length and a trim flag, then
 * compare the ReadResult, FlashImage, ImageTop and listing. Data-driven tests pair a _data method
 * adding rows with a test method taking them through QFETCH. The failure tests first read a good
 * file, then require that a failed read leave image and ImageTop untouched and only append to the
 * listing.
 */
#include "tests/support/specialfile.h"
#include "tests/upload/hexfixtures.h"
#include "upload/heximage.h"

#include <QTest>

#include <algorithm>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The temporary file is deleted when read() returns, so readHexFile must finish inside this call;
// afterwards image.hexFile names a path that no longer exists, which the refusal test still uses
// to build its expected failure lines.
HexImage::ReadResult read(HexImage& image, const QByteArray& content, int eraseLength = 10001, bool trim = false)
{
    HexFileOnDisk file(content);
    image.hexFile = file.path();
    return image.readHexFile(eraseLength, trim);
}

} // namespace

class TestHexImage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hexDigits_data();
    void hexDigits();
    void listingOfRecords_data();
    void listingOfRecords();
    void imageTopAndPages_data();
    void imageTopAndPages();
    void sameFileWhateverTheLineEnds_data();
    void sameFileWhateverTheLineEnds();
    void refusals_data();
    void refusals();
    void nonDataRecordsWriteNothing();
    void laterRecordWinsAndEndStopsTheRead();
    void reloadTrimsTheListing();
    void eraseLengthKeepsTheBytesAbove();
    void fileThatDoesNotOpenChangesNothing();
    void specialFileIsRefusedUnopened_data();
    void specialFileIsRefusedUnopened();
    void toolchainFilesGiveTheirBinaryImage_data();
    void toolchainFilesGiveTheirBinaryImage();
};

void TestHexImage::hexDigits_data()
{
    QTest::addColumn<QString>("pair");
    QTest::addColumn<int>("value"); // -1: not a pair of hex digits
    QTest::newRow("0C") << "0C" << 0x0C;
    QTest::newRow("FF") << "FF" << 0xFF;
    QTest::newRow("A0") << "A0" << 0xA0;
    QTest::newRow("lowercase second place") << "0c" << 0x0C;
    QTest::newRow("lowercase both") << "ff" << 0xFF;
    QTest::newRow("G is no digit") << "0G" << -1;
    QTest::newRow("colon is no digit") << ":0" << -1;
    // HexToByte accepts exactly two characters, so a single digit and three digits both fail.
    QTest::newRow("one character") << "F" << -1;
    QTest::newRow("three characters") << "FFF" << -1;
}

void TestHexImage::hexDigits()
{
    QFETCH(QString, pair);
    QFETCH(int, value);
    const auto got = HexToByte(pair.toStdString());
    QCOMPARE(got ? int {*got} : -1, value);
    // Every accepted pair must also convert back; ByteToHex writes uppercase, so the lowercase
    // rows compare against pair.toUpper().
    if (value >= 0)
        QCOMPARE(QString::fromStdString(ByteToHex(static_cast<std::uint8_t>(value))), pair.toUpper());
}

void TestHexImage::listingOfRecords_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("listing");

    // Each listing starts with an empty line, then one line per record: four-digit address, two
    // blanks and up to 16 bytes; the end record lists as its address and a single blank.
    QTest::newRow("16 bytes, one line") << QByteArray(
        ":100000000C9434000C943E000C9434000C943E008C\r\n"
        ":00000001FF\r\n") << QStringList {"", "0000  0C 94 34 00 0C 94 3E 00 0C 94 34 00 0C 94 3E 00", "0000 "};
    // A record longer than 16 bytes puts all the rest on one continuation line indented six
    // blanks: 20 bytes give 16 and 4, 32 give 16 and 16, 40 give 16 and 24.
    QTest::newRow("20 bytes, continuation line")
        << QByteArray(":14010000000102030405060708090A0B0C0D0E0F101112132D\r\n:00000001FF\r\n")
        << QStringList {"", "0100  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "      10 11 12 13", "0000 "};

    std::vector<int> bytes40(40);
    for (int i = 0; i < 40; ++i)
        bytes40[static_cast<std::size_t>(i)] = i;
    const std::vector<int> bytes32(bytes40.begin(), bytes40.begin() + 32);
    QTest::newRow("32 bytes, two lines of 16")
        << crlf({hexRecord(0x0040, 0, bytes32), EndRecord})
        << QStringList {"", "0040  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
               "      10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F", "0000 "};
    QTest::newRow("40 bytes, continuation of 24")
        << crlf({hexRecord(0x1F00, 0, bytes40), EndRecord})
        << QStringList {"", "1F00  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
               "      10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27", "0000 "};
    QTest::newRow("end record alone") << QByteArray(":00000001FF\r\n") << QStringList {"", "0000 "};
}

void TestHexImage::listingOfRecords()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, listing);
    HexImage image;
    // Before any read the listing holds ListingStartLines empty lines; a successful read replaces
    // it entirely.
    QCOMPARE(image.listing, QStringList(ListingStartLines, QString()));
    QCOMPARE(read(image, file), HexImage::ReadResult::Read);
    QCOMPARE(image.listing, listing);
}

void TestHexImage::imageTopAndPages_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("imageTop");
    QTest::addColumn<int>("pages");
    // ImageTop is one past the highest byte written, and PageCount rounds up to whole 64-byte
    // pages, as the rows show: top 64 is one page, 65 two, 8192 gives 128.
    QTest::newRow("no data") << crlf({EndRecord}) << 0 << 0;
    QTest::newRow("one byte at 0") << crlf({hexRecord(0, 0, {0x12}), EndRecord}) << 1 << 1;
    QTest::newRow("last byte at 63") << crlf({hexRecord(62, 0, {1, 2}), EndRecord}) << 64 << 1;
    QTest::newRow("one byte at 64") << crlf({hexRecord(64, 0, {0x12}), EndRecord}) << 65 << 2;
    QTest::newRow("last byte at 127") << crlf({hexRecord(127, 0, {0x12}), EndRecord}) << 128 << 2;
    QTest::newRow("last byte of flash") << crlf({hexRecord(0x1FFF, 0, {0x12}), EndRecord}) << 8192 << 128;
    // The top comes from the highest record, not the last one: the record at 0x300 ends at 0x303 =
    // 771, and 771 / 64 rounds up to 13 pages.
    QTest::newRow("falling addresses") << crlf(
        {hexRecord(0x300, 0, {1, 2, 3}), hexRecord(0x100, 0, {4}), hexRecord(0, 0, {5, 6}), EndRecord})
                                       << 0x303 << 13;
    // A data record with no bytes writes nothing, so its address does not raise ImageTop.
    QTest::newRow("data record of length 0") << crlf({hexRecord(0x400, 0, {}), EndRecord}) << 0 << 0;
}

void TestHexImage::imageTopAndPages()
{
    QFETCH(QByteArray, file);
    QFETCH(int, imageTop);
    QFETCH(int, pages);
    HexImage image;
    QCOMPARE(read(image, file), HexImage::ReadResult::Read);
    QCOMPARE(int {image.ImageTop}, imageTop);
    QCOMPARE(PageCount(image.ImageTop), pages);
}

void TestHexImage::sameFileWhateverTheLineEnds_data()
{
    QTest::addColumn<QByteArray>("file");
    const std::vector<std::string> records {hexRecord(0x10, 0, {0xAB, 0xCD}), hexRecord(0x80, 0, {0x01}), EndRecord};
    QByteArray lf, cr, lower, blanks;
    for (const auto& r : records) {
        lf += QByteArray::fromStdString(r) + '\n';
        cr += QByteArray::fromStdString(r) + '\r';
        lower += QByteArray::fromStdString(r).toLower() + "\r\n";
        // Each record is preceded by an empty line and a line of blanks and followed by blanks and
        // a tab, all of which the reader must skip.
        blanks += "\r\n  \r\n" + QByteArray::fromStdString(r) + " \t \r\n";
    }
    QTest::newRow("CR LF") << crlf(records);
    QTest::newRow("LF alone") << lf;
    QTest::newRow("CR alone") << cr;
    // chopped(1) removes the final LF, so the end record is the last line with no line end.
    QTest::newRow("no line end after the end record") << lf.chopped(1);
    QTest::newRow("lowercase digits") << lower;
    QTest::newRow("empty lines and trailing blanks") << blanks;
}

void TestHexImage::sameFileWhateverTheLineEnds()
{
    QFETCH(QByteArray, file);
    HexImage image;
    QCOMPARE(read(image, file), HexImage::ReadResult::Read);
    QCOMPARE(int {image.ImageTop}, 0x81);
    QCOMPARE(image.FlashImage[0x10], 0xAB);
    QCOMPARE(image.FlashImage[0x11], 0xCD);
    QCOMPARE(image.FlashImage[0x80], 0x01);
    // The erase length of 10001 sets every byte below it to 0xFF before the data goes in, so only
    // the three written bytes differ.
    QCOMPARE(std::count(image.FlashImage.begin(), image.FlashImage.begin() + 10001, 0xFF), 10001 - 3);
    QCOMPARE(image.listing, (QStringList {"", "0010  AB CD", "0080  01", "0000 "}));
}

void TestHexImage::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");

    for (const auto& c : refusalCases())
        QTest::newRow(c.name) << c.file << c.reason;
}

void TestHexImage::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    HexImage image;
    // A good file is read first so that the refused read has an earlier image, top 0x22 and
    // listing to leave in place.
    QCOMPARE(read(image, crlf({hexRecord(0x20, 0, {0x55, 0x66}), EndRecord})), HexImage::ReadResult::Read);
    const auto before = image.FlashImage;
    const auto listing = image.listing;

    QCOMPARE(read(image, file), HexImage::ReadResult::Refused);
    // A refusal appends FailureLines for the file and reason to the old listing instead of
    // replacing it.
    QCOMPARE(image.listing, listing + FailureLines(image.hexFile, reason));
    // The refused file's own good first record at address 0 must not reach the image either: a
    // refused file writes nothing at all.
    QVERIFY(image.FlashImage == before);
    QCOMPARE(int {image.ImageTop}, 0x22);
}

void TestHexImage::nonDataRecordsWriteNothing()
{
    HexImage image;
    // Types 2 and 4 with zero addresses, 3 and 5 are accepted and listed with address 0000 and
    // their data bytes, but only the type 0 record at 0x40 writes, giving ImageTop 0x42.
    const auto file = crlf({hexRecord(0, 2, {0, 0}), hexRecord(0, 4, {0, 0}), hexRecord(0x40, 0, {0x11, 0x22}),
        hexRecord(0, 3, {0x12, 0x34, 0x56, 0x78}), hexRecord(0, 5, {0x9A, 0xBC, 0xDE, 0xF0}), EndRecord});
    QCOMPARE(read(image, file), HexImage::ReadResult::Read);
    QCOMPARE(int {image.ImageTop}, 0x42);
    // The start address records would otherwise land on the reset vector.
    QVERIFY(std::all_of(image.FlashImage.begin(), image.FlashImage.begin() + 0x40, [](auto b) { return b == 0xFF; }));
    QCOMPARE(image.listing,
        (QStringList {
            "", "0000  00 00", "0000  00 00", "0040  11 22", "0000  12 34 56 78", "0000  9A BC DE F0", "0000 "}));
}

void TestHexImage::laterRecordWinsAndEndStopsTheRead()
{
    HexImage image;
    // The record at 0x11 overwrites the middle byte of the one before; after the end record
    // neither the record at 0x12 nor the text line is read or refused.
    const auto file = crlf({hexRecord(0x10, 0, {1, 2, 3}), hexRecord(0x11, 0, {9}), EndRecord, hexRecord(0x12, 0, {7}),
        "whatever follows the end record"});
    QCOMPARE(read(image, file), HexImage::ReadResult::Read);
    QCOMPARE(image.FlashImage[0x10], 1);
    QCOMPARE(image.FlashImage[0x11], 9);
    QCOMPARE(image.FlashImage[0x12], 3);
    QCOMPARE(int {image.ImageTop}, 0x13);
    QCOMPARE(image.listing.size(), 4);
}

void TestHexImage::reloadTrimsTheListing()
{
    std::vector<std::string> records;
    // 299 records of 16 bytes, record r at address 16 * r filled with r & 0xFF, then the end
    // record: with the leading empty line that makes 301 listing lines.
    for (int r = 0; r < 299; ++r)
        records.push_back(hexRecord(16 * r, 0, std::vector<int>(16, r & 0xFF)));
    records.push_back(EndRecord);
    const auto file = crlf(records);

    HexImage image;
    QCOMPARE(read(image, file, 10001, false), HexImage::ReadResult::Read);
    QCOMPARE(image.listing.size(), 301);
    QCOMPARE(image.listing.first(), QString());

    QCOMPARE(read(image, file, 10001, true), HexImage::ReadResult::Read);
    // Emptied as the 261st record began: records 261 to 300 remain, the end record last.
    QCOMPARE(image.listing.size(), 40);
    // The first remaining line is the 261st record, r = 260: address 16 * 260 = 0x1040 and bytes
    // 260 & 0xFF = 04; trimming also drops the leading empty line.
    QCOMPARE(image.listing.first(), QStringLiteral("1040  04 04 04 04 04 04 04 04 04 04 04 04 04 04 04 04"));
    QCOMPARE(image.listing.last(), QStringLiteral("0000 "));
    QCOMPARE(int {image.ImageTop}, 299 * 16);
}

void TestHexImage::eraseLengthKeepsTheBytesAbove()
{
    HexImage image;
    QCOMPARE(read(image, crlf({hexRecord(0x10, 0, {1}), EndRecord}), 5001), HexImage::ReadResult::Read);
    // Before the first read the image holds zeros, like the chip's fresh memory model.
    QCOMPARE(image.FlashImage[5000], 0xFF);
    QCOMPARE(image.FlashImage[5001], 0x00);

    QCOMPARE(read(image, crlf({hexRecord(6000, 0, {0xAA}), EndRecord}), 10001), HexImage::ReadResult::Read);
    QCOMPARE(image.FlashImage[0x10], 0xFF);
    QCOMPARE(read(image, crlf({hexRecord(5200, 0, {0xBB}), EndRecord}), 5001), HexImage::ReadResult::Read);
    // With erase length 5001 the byte at 6000 from the previous read stays, while a record at
    // 5200, above the erase length, is still written.
    QCOMPARE(image.FlashImage[6000], 0xAA);
    QCOMPARE(image.FlashImage[5200], 0xBB);
    QCOMPARE(int {image.ImageTop}, 5201);
    QCOMPARE(read(image, crlf({hexRecord(5200, 0, {0xBB}), EndRecord}), 10001), HexImage::ReadResult::Read);
    QCOMPARE(image.FlashImage[6000], 0xFF);
}

void TestHexImage::fileThatDoesNotOpenChangesNothing()
{
    HexImage image;
    // A fresh HexImage has no file chosen: NotOpened appends its message after the start lines,
    // and the image keeps its initial zeros across the whole array.
    QCOMPARE(image.readHexFile(10001, false), HexImage::ReadResult::NotOpened);
    QCOMPARE(image.listing.mid(ListingStartLines),
        (QStringList {"", "Keine Datei gewählt: erst \"Load Hex\"", "Chip unverändert"}));
    QVERIFY(std::all_of(image.FlashImage.begin(), image.FlashImage.end(), [](auto b) { return b == 0; }));

    QCOMPARE(read(image, crlf({hexRecord(0x20, 0, {0x55}), EndRecord})), HexImage::ReadResult::Read);
    const auto before = image.FlashImage;
    const auto listing = image.listing;
    QTemporaryDir dir;
    // A missing file, a wildcard name taken literally and a directory must each fail without
    // touching the image, top 0x21 or the existing listing lines.
    for (const QString& name : {dir.filePath(QStringLiteral("fehlt.hex")), QStringLiteral("*.hex"), dir.path()}) {
        image.hexFile = name;
        const auto result = image.readHexFile(10001, false);
        QVERIFY2(result != HexImage::ReadResult::Read, qPrintable(name));
        QVERIFY(image.FlashImage == before);
        QCOMPARE(int {image.ImageTop}, 0x21);
        QCOMPARE(image.listing.mid(0, listing.size()), listing);
        // Appended failure lines are dropped so the next name is checked against the same listing.
        image.listing = listing;
    }
}

void TestHexImage::specialFileIsRefusedUnopened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    // Opening a FIFO waits for a writer, a terminal's read for a line: the window would hang.
    QTest::newRow("FIFO") << "fifo"
                          << "eine FIFO";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "Verknüpfung auf /dev/zero, ein Gerät";
    QTest::newRow("directory") << "dir"
                               << "ein Verzeichnis";
}

void TestHexImage::specialFileIsRefusedUnopened()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    HexImage image;
    QCOMPARE(read(image, crlf({hexRecord(0x20, 0, {0x55}), EndRecord})), HexImage::ReadResult::Read);
    const auto before = image.FlashImage;
    const auto listing = image.listing;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prog.hex"));
    QVERIFY(MakeSpecialFile(path.toStdString(), kind.toStdString()));
    image.hexFile = path;
    // A special file yields NotOpened rather than Refused, and the reason names prog.hex and the
    // kind of file it is.
    QCOMPARE(image.readHexFile(10001, false), HexImage::ReadResult::NotOpened);
    QVERIFY(image.FlashImage == before);
    QCOMPARE(int {image.ImageTop}, 0x21);
    QCOMPARE(image.listing,
        listing + FailureLines(path, QStringLiteral("Abgelehnt: prog.hex ist keine normale Datei (") + reason + ")"));
}

void TestHexImage::toolchainFilesGiveTheirBinaryImage_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("bin");
    QTest::newRow("blink, CR LF") << fixture("blink.hex") << fixture("blink.bin");
    QTest::newRow("lauflicht, LF") << fixture("lauflicht_lf.hex") << fixture("lauflicht.bin");
    QTest::newRow("lauflicht, 32-byte records") << fixture("lauflicht32.hex") << fixture("lauflicht.bin");
    QTest::newRow("far apart") << fixture("far.hex") << fixture("far.bin");
}

void TestHexImage::toolchainFilesGiveTheirBinaryImage()
{
    QFETCH(QString, hex);
    QFETCH(QString, bin);
    const QByteArray expected = readFile(bin);
    // readFile returns an empty array for a missing file, so this keeps a lost fixture from
    // letting the comparison pass on nothing.
    QVERIFY(!expected.isEmpty());
    HexImage image;
    image.hexFile = hex;
    QCOMPARE(image.readHexFile(10001, false), HexImage::ReadResult::Read);
    // ImageTop must equal the binary's size, the bytes up to it must match, and the rest up to the
    // erase length must be 0xFF.
    QCOMPARE(int {image.ImageTop}, expected.size());
    const QByteArray got(reinterpret_cast<const char*>(image.FlashImage.data()), expected.size());
    QCOMPARE(got, expected);
    QVERIFY(std::all_of(image.FlashImage.begin() + expected.size(), image.FlashImage.begin() + 10001,
        [](auto b) { return b == 0xFF; }));
}

QTEST_MAIN(TestHexImage)
#include "test_heximage.moc"
