// "Chip lesen" on the virtual kit's chip, the meaning of what it reads, and the fuse cycle's
// read-back: what the learner is told about the chip in the socket.

#include "isp/chipreader.h"
#include "isp/fusecycle.h"
#include "isp/fusedecode.h"
#include "tests/support/kitbench.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace korvalin;
using korvalin::test::KitBench;

namespace {

using Lines = std::vector<std::string>;

// Compares whole lines for equality, so an expected line only matches a shown line with exactly
// the same text, not one that merely contains it.
bool has(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Puts every shown line on its own row, for the failure message when an expected line is missing.
QByteArray joined(const Lines& lines)
{
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    return QByteArray::fromStdString(all);
}

// Shown when all three signature bytes read FF; the rows below expect it after the prefix
// "Signatur ", as the only line.
const std::string NoAnswer = "FF FF FF: keine Antwort: Kit nicht angeschlossen, ohne Strom, oder RESET als Port-Pin "
                             "(RSTDISBL) abgeschaltet";

// Formats the virtual chip's calibration byte as two uppercase hex digits, so the expected line
// follows whatever value VirtualChip defines.
std::string calibrationLine()
{
    char text[64];
    std::snprintf(text, sizeof text, "Kalibrierbyte %02X (OSCCAL für 8 MHz)", unsigned {VirtualChip::CalibrationByte});
    return text;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a vector of strings as a column type.
Q_DECLARE_METATYPE(Lines)

class TestChipReader : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The temporary directory holds the virtual chip's flash, fuse and lock files, and is handed
    // to each KitBench.
    std::filesystem::path path() const { return dir_.path().toStdString(); }
    // Writes the raw fuse bytes in the order low, high, extended, as the "8 MHz preset" row shows:
    // E2 D6 FE is read back as Low E2, High D6, Extended FE.
    void writeFuses(const QByteArray& fuses)
    {
        std::ofstream(path() / VirtualChip::FusesFileName, std::ios::binary).write(fuses.constData(), fuses.size());
    }

private Q_SLOTS:
    // QTest calls this before every test function and data row, so each starts with no stored
    // files, which the rows treat as a new chip with factory fuses.
    void init()
    {
        for (const char* name : {VirtualChip::FlashFileName, VirtualChip::FusesFileName, VirtualChip::LockFileName})
            std::filesystem::remove_all(path() / name);
    }

    void readsAndExplainsTheChip_data()
    {
        QTest::addColumn<QByteArray>("fuseFile"); // empty: a new chip
        QTest::addColumn<bool>("withChip");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<Lines>("expected"); // lines that must be among those shown
        // An empty fuse file leaves the factory fuses; the expected lines also include how each
        // preset would change them.
        QTest::newRow("factory fuses")
            << QByteArray() << true << true
            << Lines {"Signatur 1E 93 0B: ATtiny85", "Fuses: Low 62, High DF, Extended FF",
                   "  Taktquelle: interner RC-Oszillator 8 MHz", "  Systemtakt: 1 MHz",
                   "  CKDIV8: programmiert: Takt / 8", "  Anlaufzeit: 6 CK + 14 CK + 64 ms (SUT 10)",
                   "  RSTDISBL: nicht programmiert", "  SPIEN: programmiert: serielles Programmieren an",
                   "  BODLEVEL: aus", "  SELFPRGEN: nicht programmiert", "Lock-Bits FF: keine Sperre",
                   calibrationLine(), "\"Fuses 8 MHz, ZAV Bootloader\" ändert:", "  Systemtakt: 1 MHz → 8 MHz",
                   "  BODLEVEL: aus → 1,8 V", "\"Fuses 1 MHz, Default Settings\" ändert:",
                   "  SELFPRGEN: nicht programmiert → programmiert: Programm darf Flash schreiben (Bootloader)"};
        // The chip already holds the 8 MHz preset, so that preset changes nothing, and only the 1
        // MHz preset brings the clock back down.
        QTest::newRow("8 MHz preset") << QByteArray("\xE2\xD6\xFE", 3) << true << true
                                      << Lines {"Fuses: Low E2, High D6, Extended FE", "  Systemtakt: 8 MHz",
                                             "  CKDIV8: nicht programmiert",
                                             "  EESAVE: programmiert: EEPROM bleibt beim Löschen", "  BODLEVEL: 1,8 V",
                                             "\"Fuses 8 MHz, ZAV Bootloader\" ändert nichts",
                                             "  Systemtakt: 8 MHz → 1 MHz"};
        // High 5F differs from the factory DF only in its top bit; the chip is present but does
        // not answer, so only the signature line is expected.
        QTest::newRow("RSTDISBL programmed")
            << QByteArray("\x62\x5F\xFF", 3) << true << false << Lines {"Signatur " + NoAnswer};
        // No chip on the bench, so the result matches the RSTDISBL row.
        QTest::newRow("nothing connected") << QByteArray() << false << false << Lines {"Signatur " + NoAnswer};
    }
    void readsAndExplainsTheChip()
    {
        QFETCH(QByteArray, fuseFile);
        QFETCH(bool, withChip);
        QFETCH(bool, answered);
        QFETCH(Lines, expected);
        // When the file is empty, nothing is written, and init's removal leaves a new chip.
        if (!fuseFile.isEmpty())
            writeFuses(fuseFile);
        KitBench b(path(), withChip);
        // ReadChip runs the reading over the bench's ISP and serial line; DescribeReading then
        // turns the result into the shown lines.
        const ChipReading reading = ReadChip(b.isp, b.com);
        QCOMPARE(reading.answered, answered);
        const Lines lines = DescribeReading(reading);
        // Checks a subset: other shown lines may appear in any order.
        for (const auto& line : expected)
            QVERIFY2(has(lines, line), "missing: " + QByteArray::fromStdString(line) + "\nshown:\n" + joined(lines));
        if (!answered)
            QCOMPARE(lines.size(), std::size_t {1}); // nothing about fuses that were never read
        // The chip runs again afterwards, with what it held.
        QVERIFY(!b.kit.dtr() && !b.kit.rts() && !b.kit.breakOn());
        // The violation count is only checked when a chip sits on the bench.
        if (withChip)
            QCOMPARE(b.chip->violations(), 0);
    }

    void judgesTheSignature_data()
    {
        QTest::addColumn<int>("id"); // three bytes, the first in bits 23..16
        QTest::addColumn<bool>("kitChip");
        QTest::addColumn<QString>("text");
        // The three bytes are taken apart in judgesTheSignature: 0x1E930B gives 1E, 93, 0B.
        QTest::newRow("ATtiny85") << 0x1E930B << true << "1E 93 0B: ATtiny85";
        QTest::newRow("ATtiny45") << 0x1E9206 << false << "1E 92 06: ATtiny45, nicht der Chip des Kits";
        QTest::newRow("ATmega328P") << 0x1E950F << false << "1E 95 0F: ATmega328P, nicht der Chip des Kits";
        QTest::newRow("another AVR") << 0x1E9999 << false << "1E 99 99: unbekannter AVR, nicht der Chip des Kits";
        // All zero bytes get the same no-answer text as all FF bytes.
        QTest::newRow("CTS stuck on")
            << 0x000000 << false
            << "00 00 00: keine Antwort: Kit nicht angeschlossen, ohne Strom, oder RESET als Port-Pin (RSTDISBL) "
               "abgeschaltet";
        // A first byte other than 1E gives "keine gültige Signatur", while 1E with unknown later
        // bytes gives "unbekannter AVR", as in the row above.
        QTest::newRow("garbled") << 0x3D2617 << false << "3D 26 17: keine gültige Signatur (Leitung gestört?)";
    }
    void judgesTheSignature()
    {
        QFETCH(int, id);
        QFETCH(bool, kitChip);
        QFETCH(QString, text);
        // Each shift is cut to its low eight bits by the uint8_t cast: 0x1E930B >> 8 is 0x1E93,
        // which becomes 0x93.
        const auto verdict = JudgeSignature({std::uint8_t(id >> 16), std::uint8_t(id >> 8), std::uint8_t(id)});
        QCOMPARE(verdict.kitChip, kitChip);
        QCOMPARE(QString::fromStdString(verdict.text), text);
    }

    void decodesOtherClockSources_data()
    {
        QTest::addColumn<int>("low");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("system");
        QTest::newRow("PLL") << 0xF1 << "PLL 16 MHz"
                             << "16 MHz";
        // CKDIV8 is programmed here, so the 128 kHz source is divided by 8 and the system clock is
        // 16 kHz.
        QTest::newRow("128 kHz, CKDIV8") << 0x64 << "interner Oszillator 128 kHz"
                                         << "16 kHz";
        // With CKDIV8 unprogrammed, the system clock is named as the source's own frequency, since
        // an external crystal has no fixed value.
        QTest::newRow("crystal") << 0xFF << "Quarz über 8 MHz"
                                 << "Frequenz der Quelle";
        QTest::newRow("external clock, CKDIV8") << 0x60 << "externer Takt an PB3"
                                                << "Frequenz der Quelle / 8";
    }
    void decodesOtherClockSources()
    {
        QFETCH(int, low);
        QFETCH(QString, source);
        QFETCH(QString, system);
        // High DF and extended FF are the factory values, so only the low byte varies; fields[0]
        // is the clock source and fields[1] the system clock.
        const auto fields = DecodeFuses({std::uint8_t(low), 0xDF, 0xFF});
        QCOMPARE(QString::fromStdString(fields[0].value), source);
        QCOMPARE(QString::fromStdString(fields[1].value), system);
    }

    // Lock bit LB1 makes the chip ignore fuse writes without a word: only reading back tells.
    void fuseReadBackCatchesAWriteTheChipIgnored_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("detail");
        // Without a read-back, the cycle reports ok even though the chip kept its old fuses.
        QTest::newRow("without Prüfen") << false << QStringList {"   ok"} << QString();
        // The read-back finds 62/DF/FF against the written E2/D6/FE, so all three bytes differ;
        // the first difference is the low fuse.
        QTest::newRow("with Prüfen") << true << QStringList {"  Fehler"}
                                     << "Prüfung: Fuse Low geschrieben E2, gelesen 62 (3 Bytes verschieden)";
    }
    void fuseReadBackCatchesAWriteTheChipIgnored()
    {
        QFETCH(bool, verify);
        QFETCH(QStringList, shown);
        QFETCH(QString, detail);
        // The lock file is written before KitBench is built, so the chip starts with LB1
        // programmed.
        std::ofstream(path() / VirtualChip::LockFileName, std::ios::binary).write("\xFE", 1);
        KitBench b(path());
        QStringList statuses;
        std::string text;
        FuseCycle(
            b.isp, b.com, Fuses8MHz.high, Fuses8MHz.low, Fuses8MHz.extended,
            [&](const char* s) { statuses << QString::fromLatin1(s); }, {}, verify, &text);
        QCOMPARE(statuses, shown);
        QCOMPARE(QString::fromStdString(text), detail);
        // The chip still holds the fuses a default-constructed Fuses value has, with the ignored
        // write leaving no trace.
        QCOMPARE(b.chip->fuses(), VirtualChip::Fuses {});
    }

    void fuseReadBackPassesOnAWrittenChip()
    {
        KitBench b(path());
        QStringList statuses;
        // The sentinel shows that FuseCycle empties the detail text after a successful read-back.
        std::string text = "untouched";
        QVERIFY(FuseCycle(
            b.isp, b.com, Fuses8MHz.high, Fuses8MHz.low, Fuses8MHz.extended,
            [&](const char* s) { statuses << QString::fromLatin1(s); }, {}, true, &text));
        QCOMPARE(statuses, QStringList {"   ok"});
        QCOMPARE(text, std::string());
        // Stored in the order low, high, extended, matching the 8 MHz preset's bytes.
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0xE2, 0xD6, 0xFE}));
    }
};

// The moc include after QTEST_MAIN is needed because TestChipReader, with Q_OBJECT, is declared in
// this .cpp file.
QTEST_MAIN(TestChipReader)
#include "test_chipreader.moc"
