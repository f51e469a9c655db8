// The virtual kit's chip, driven through the port routines on the test clock: what it
// answers, what it refuses, and what it keeps between runs.

#include "tests/support/kitbench.h"

#include <QTemporaryDir>
#include <QTest>

#include <tuple>

#include <sys/stat.h>

#include <fstream>

using namespace korvalin;
using korvalin::test::KitBench;

namespace {

namespace prog = korvalin::avr::prog;
using prog::Op;
using Bytes = std::vector<std::uint8_t>;

void writeFile(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFuses(const std::filesystem::path& dir, std::uint8_t low, std::uint8_t high, std::uint8_t extended)
{
    writeFile(dir / VirtualChip::FusesFileName, {low, high, extended});
}

// 64 bytes that differ from page to page and from word to word.
Bytes pagePattern(int page)
{
    Bytes bytes(64);
    for (int i = 0; i < 64; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(page * 7 + i * 13 + 1);
    return bytes;
}

void writePage(KitBench& b, int page, const Bytes& bytes)
{
    for (int j = 0; j < 32; ++j)
        b.isp.loadPageWord(j, bytes[static_cast<std::size_t>(2 * j)], bytes[static_cast<std::size_t>(2 * j + 1)]);
    b.isp.writePage(page * 32);
}

Bytes readPageBack(KitBench& b, int page)
{
    Bytes bytes;
    for (int j = 0; j < 32; ++j) {
        const int word = page * 32 + j;
        const auto hi = static_cast<std::uint8_t>(word >> 8);
        const auto lo = static_cast<std::uint8_t>(word & 0xFF);
        bytes.push_back(static_cast<std::uint8_t>(b.read(0x20, hi, lo)));
        bytes.push_back(static_cast<std::uint8_t>(b.read(0x28, hi, lo)));
    }
    return bytes;
}

void writeEeprom(KitBench& b, int address, std::uint8_t value)
{
    b.instruction({0xC0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), value});
    b.clock.advance(VirtualChip::EepromWriteMs);
}

int readEeprom(KitBench& b, int address)
{
    return b.read(0xA0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address));
}

void writeLock(KitBench& b, std::uint8_t bits)
{
    b.instruction({0xAC, 0xE0, 0x00, bits});
    b.clock.advance(VirtualChip::FuseWriteMs);
}

Bytes flashPage(const VirtualChip& chip, int page)
{
    const auto begin = chip.flash().begin() + page * 64;
    return Bytes(begin, begin + 64);
}

} // namespace

class TestVirtualChip : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::filesystem::path path() const { return dir_.path().toStdString(); }

private Q_SLOTS:
    void init()
    {
        std::filesystem::remove_all(path() / VirtualChip::FlashFileName);
        std::filesystem::remove_all(path() / VirtualChip::FusesFileName);
        std::filesystem::remove_all(path() / VirtualChip::EepromFileName);
        std::filesystem::remove_all(path() / VirtualChip::LockFileName);
    }

    void newChipAnswersProgrammingEnableAndSignature()
    {
        KitBench b(path());
        QVERIFY(b.chip->flashBlank());
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0x62, 0xDF, 0xFF}));
        QVERIFY(!b.chip->runsProgram());

        QVERIFY(b.isp.enterProgramming());
        QVERIFY(!b.chip->programmingEnabled()); // the fourth byte is still to come
        b.isp.completeEnable();
        QVERIFY(b.chip->programmingEnabled());
        QCOMPARE(b.read(0x30, 0, 0), 0x1E);
        QCOMPARE(b.read(0x30, 0, 1), 0x93);
        QCOMPARE(b.read(0x30, 0, 2), 0x0B);
        QCOMPARE(b.read(0x58, 0, 0), 0xFF); // no lock bits programmed
        QCOMPARE(b.read(0x38, 0, 0), int {VirtualChip::CalibrationByte});
        QCOMPARE(b.read(0xA0, 1, 0xFF), 0xFF); // blank EEPROM
        QCOMPARE(b.chip->violations(), 0);
    }

    void otherInstructionsEchoTheSecondByteDuringTheThird()
    {
        KitBench b(path());
        QVERIFY(b.enable());
        const auto replies = b.instruction({0x12, 0x34, 0x56, 0x78});
        QCOMPARE(replies[1], 0x12);
        QCOMPARE(replies[2], 0x34);
        QCOMPARE(replies[3], 0x56);
    }

    void pageWrittenByLoadPageWordReadsBack_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("page 0") << 0;
        QTest::newRow("page 1") << 1;
        QTest::newRow("page 8, address high byte 1") << 8;
        QTest::newRow("page 127, the last") << 127;
    }
    void pageWrittenByLoadPageWordReadsBack()
    {
        QFETCH(int, page);
        KitBench b(path());
        QVERIFY(b.enable());
        b.isp.chipErase();
        writePage(b, page, pagePattern(page));

        QCOMPARE(readPageBack(b, page), pagePattern(page));
        QCOMPARE(flashPage(*b.chip, page), pagePattern(page));
        // Nothing outside the page changed.
        const auto unerased = [](const auto& bytes) {
            return std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t x) { return x != 0xFF; });
        };
        QCOMPARE(unerased(b.chip->flash()), unerased(pagePattern(page)));
        QCOMPARE(b.chip->violations(), 0);
    }

    void flashWritesOnlyClearBitsUntilErased()
    {
        KitBench b(path());
        QVERIFY(b.enable());
        writePage(b, 3, Bytes(64, 0xF0));
        writePage(b, 3, Bytes(64, 0x3C));
        QCOMPARE(flashPage(*b.chip, 3), Bytes(64, 0x30));

        b.isp.chipErase();
        QVERIFY(b.chip->flashBlank());
        QCOMPARE(readPageBack(b, 3), Bytes(64, 0xFF));
        QCOMPARE(b.chip->violations(), 0);
    }

    void wordsNotLoadedLeaveThePageAlone()
    {
        KitBench b(path());
        QVERIFY(b.enable());
        writePage(b, 2, Bytes(64, 0x0F));
        b.isp.loadPageWord(5, 0x00, 0x00); // one word only: the buffer holds 0xFF elsewhere
        b.isp.writePage(2 * 32);
        Bytes expected(64, 0x0F);
        expected[10] = expected[11] = 0x00;
        QCOMPARE(flashPage(*b.chip, 2), expected);
    }

    void fusesWrittenReadBack()
    {
        KitBench b(path());
        QVERIFY(b.enable());
        QVERIFY(b.isp.writeFuses(0xD6, 0xE2, 0xFE));
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0xE2, 0xD6, 0xFE}));
        QCOMPARE(b.read(0x50, 0x00, 0), 0xE2);
        QCOMPARE(b.read(0x58, 0x08, 0), 0xD6);
        QCOMPARE(b.read(0x50, 0x08, 0), 0xFE);

        // SPIEN is out of reach of the serial interface, and the extended byte has one bit.
        QVERIFY(b.isp.writeFuses(0xFF, 0x62, 0x00));
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0x62, 0xDF, 0xFE}));
        QCOMPARE(b.chip->violations(), 0);
    }

    // A fuse preset acts when the programmer lets go of RESET, not at the next reset after.
    void newFusesTakeEffectOnLeavingProgramming()
    {
        writeFile(path() / VirtualChip::FlashFileName, Bytes(8192, 0x00));
        KitBench b(path());
        b.clock.advance(100);
        QCOMPARE(b.chip->mcu().clockHz(), 1e6);
        QVERIFY(b.enable());
        QVERIFY(b.isp.writeFuses(0xDF, 0xE2, 0xFF)); // 8 MHz, no CKDIV8
        writeLock(b, 0xFC);
        QCOMPARE(b.chip->mcu().clockHz(), 1e6); // latched on entering programming mode
        b.isp.leaveProgramming(false);
        b.clock.advance(100);
        QVERIFY(b.chip->runsProgram());
        QCOMPARE(b.chip->mcu().clockHz(), 8e6);
        QCOMPARE(int {b.chip->mcu().latchedFuses().low}, 0xE2);
        QCOMPARE(int {b.chip->mcu().lockBits()}, int {b.chip->lockBits()}); // what RFLB reads
    }

    void nothingIsCarriedOutBeforeProgrammingEnable()
    {
        writeFile(path() / VirtualChip::FlashFileName, Bytes(8192, 0x11));
        KitBench b(path());
        b.holdReset();
        b.instruction(prog::Encode(Op::chipErase)); // chip erase
        b.instruction({0xAC, 0xA0, 0x00, 0xE2}); // low fuse
        const auto signature = b.instruction(prog::Encode(Op::ReadSignature));

        QCOMPARE(signature[3], 0x00); // the echo of byte 3, not 0x1E
        QCOMPARE(int {b.chip->flash()[0]}, 0x11);
        QCOMPARE(int {b.chip->fuses().low}, 0x62);
        QVERIFY(!b.chip->programmingEnabled());
        QCOMPARE(b.chip->violations(), 0);
    }

    void aChipOutOfStepDoesNotEchoAndIsNotEnabled()
    {
        KitBench b(path());
        b.holdReset();
        b.com.setTxd(false); // one stray clock pulse before the instruction
        b.clock.advance(0.2);
        b.com.setTxd(true);
        b.clock.advance(0.2);
        const auto replies = b.instruction(prog::Encode(Op::Enable));
        QVERIFY(replies[2] != 0x53);
        QVERIFY(!b.chip->programmingEnabled());
    }

    void chipInWrongStateDoesNotAnswer_data()
    {
        QTest::addColumn<int>("lowFuse");
        QTest::addColumn<int>("highFuse");
        QTest::newRow("RSTDISBL programmed: RESET is a port pin") << 0x62 << 0x5F;
        QTest::newRow("SPIEN unprogrammed: no serial programming") << 0x62 << 0xFF;
        // The kit has neither: the chip has no clock to shift with.
        QTest::newRow("external clock selected") << 0x60 << 0xDF;
        QTest::newRow("crystal selected") << 0x6F << 0xDF;
    }
    void chipInWrongStateDoesNotAnswer()
    {
        QFETCH(int, lowFuse);
        QFETCH(int, highFuse);
        writeFuses(path(), static_cast<std::uint8_t>(lowFuse), static_cast<std::uint8_t>(highFuse), 0xFF);
        KitBench b(path());
        QVERIFY(!b.isp.enterProgramming());
        QCOMPARE(b.isp.ispReply, 0xFF); // MISO left to the pull-up
        QVERIFY(!b.chip->programmingEnabled());
    }

    void runsProgramFollowsResetAndFlash()
    {
        KitBench b(path());
        QVERIFY(!b.chip->runsProgram()); // blank flash
        QVERIFY(b.enable());
        writePage(b, 0, pagePattern(0));
        QVERIFY(!b.chip->runsProgram()); // held in reset
        b.isp.leaveProgramming(false);
        QVERIFY(b.chip->runsProgram());
        b.com.setDtr(true);
        QVERIFY(!b.chip->runsProgram());
    }

    void rstdisblKeepsTheProgramRunningThroughReset()
    {
        writeFile(path() / VirtualChip::FlashFileName, Bytes(8192, 0x00));
        writeFuses(path(), 0x62, 0x5F, 0xFF);
        KitBench b(path());
        b.com.setDtr(true);
        QVERIFY(b.chip->runsProgram());
    }

    void memorySurvivesARestart()
    {
        {
            KitBench b(path());
            QVERIFY(b.enable());
            b.isp.chipErase();
            writePage(b, 9, pagePattern(9));
            QVERIFY(b.isp.writeFuses(0xD6, 0xE2, 0xFE));
            writeEeprom(b, 0x1A5, 0x42);
            writeLock(b, 0xFE);
            b.isp.leaveProgramming(true);
            QVERIFY(b.chip->storageError().empty());
        }
        const Bytes flash = readFile(path() / VirtualChip::FlashFileName);
        QCOMPARE(flash.size(), std::size_t {8192});
        QCOMPARE(Bytes(flash.begin() + 9 * 64, flash.begin() + 10 * 64), pagePattern(9));
        QCOMPARE(readFile(path() / VirtualChip::FusesFileName), (Bytes {0xE2, 0xD6, 0xFE}));
        const Bytes eeprom = readFile(path() / VirtualChip::EepromFileName);
        QCOMPARE(eeprom.size(), std::size_t {512});
        QCOMPARE(int {eeprom[0x1A5]}, 0x42);
        QCOMPARE(readFile(path() / VirtualChip::LockFileName), (Bytes {0xFE}));
        // No temporary file is left behind.
        QCOMPARE(int(std::distance(std::filesystem::directory_iterator(path()), {})), 4);

        KitBench again(path());
        QCOMPARE(flashPage(*again.chip, 9), pagePattern(9));
        QCOMPARE(again.chip->fuses(), (VirtualChip::Fuses {0xE2, 0xD6, 0xFE}));
        QCOMPARE(int {again.chip->eeprom()[0x1A5]}, 0x42);
        QCOMPARE(int {again.chip->lockBits()}, 0xFE);
        QVERIFY(again.chip->runsProgram());
    }

    void damagedFileGivesNewChipContent_data()
    {
        QTest::addColumn<int>("flashSize"); // -1: missing, -2: a directory in its place, -3: a FIFO
        QTest::addColumn<int>("fusesSize");
        QTest::addColumn<bool>("flashKept");
        QTest::addColumn<bool>("fusesKept");
        QTest::newRow("both missing") << -1 << -1 << false << false;
        QTest::newRow("both intact") << 8192 << 3 << true << true;
        QTest::newRow("flash one byte short") << 8191 << 3 << false << true;
        QTest::newRow("flash one byte long") << 8193 << 3 << false << true;
        QTest::newRow("flash empty") << 0 << 3 << false << true;
        QTest::newRow("flash is a directory") << -2 << 3 << false << true;
        QTest::newRow("flash is a FIFO: not waited for") << -3 << 3 << false << true;
        QTest::newRow("fuses two bytes") << 8192 << 2 << true << false;
        QTest::newRow("fuses four bytes") << 8192 << 4 << true << false;
        QTest::newRow("fuses is a directory") << 8192 << -2 << true << false;
    }
    void damagedFileGivesNewChipContent()
    {
        QFETCH(int, flashSize);
        QFETCH(int, fusesSize);
        QFETCH(bool, flashKept);
        QFETCH(bool, fusesKept);
        const auto place = [](const std::filesystem::path& file, int size, std::uint8_t fill) {
            std::filesystem::remove_all(file);
            if (size == -2)
                std::filesystem::create_directory(file);
            else if (size == -3)
                QCOMPARE(mkfifo(file.c_str(), 0600), 0);
            else if (size >= 0)
                writeFile(file, Bytes(static_cast<std::size_t>(size), fill));
        };
        place(path() / VirtualChip::FlashFileName, flashSize, 0x5A);
        // As low fuse the internal oscillator, as high fuse SPIEN programmed: a chip that programs.
        place(path() / VirtualChip::FusesFileName, fusesSize, 0xD2);

        KitBench b(path());
        QCOMPARE(int {b.chip->flash()[8191]}, flashKept ? 0x5A : 0xFF);
        QCOMPARE(b.chip->fuses(), fusesKept ? (VirtualChip::Fuses {0xD2, 0xD2, 0xFE}) : VirtualChip::Fuses {});
        // A file of the wrong size is kept aside with its content, not overwritten later.
        for (const auto& [name, size, right] : {std::tuple {VirtualChip::FlashFileName, flashSize, 8192},
                 std::tuple {VirtualChip::FusesFileName, fusesSize, 3}}) {
            const auto aside = path() / (std::string(name) + ".bad");
            QCOMPARE(std::filesystem::exists(aside), size >= 0 && size != right);
            if (size >= 0 && size != right)
                QCOMPARE(readFile(aside).size(), std::size_t(size));
        }
        // The chip works either way; a file it cannot replace is reported once, not fatal.
        std::vector<std::string> reports;
        b.chip->onStorageError = [&](const std::string& error) { reports.push_back(error); };
        QVERIFY(b.enable());
        QVERIFY(b.isp.writeFuses(0xD6, 0xE2, 0xFE));
        QVERIFY(b.isp.writeFuses(0xD6, 0xE2, 0xFE));
        QCOMPARE(b.chip->fuses(), (VirtualChip::Fuses {0xE2, 0xD6, 0xFE}));
        QCOMPARE(b.chip->storageError().empty(), fusesSize != -2);
        QCOMPARE(reports.size(), std::size_t(fusesSize == -2 ? 1 : 0));
        if (!reports.empty())
            QVERIFY2(QString::fromStdString(reports[0]).contains(VirtualChip::FusesFileName), reports[0].c_str());
        for (const auto& entry : std::filesystem::directory_iterator(path()))
            std::filesystem::remove_all(entry.path());
    }

    void sckPhasesMustExceedTwoCpuClocks_data()
    {
        QTest::addColumn<int>("lowFuse");
        QTest::addColumn<double>("lowMs");
        QTest::addColumn<double>("highMs");
        QTest::addColumn<bool>("accepted");
        // 1 MHz (CKDIV8 programmed): two clocks are 2 us; 8 MHz: 0.25 us.
        QTest::newRow("1 MHz, 2.5 us phases") << 0x62 << 0.0025 << 0.0025 << true;
        QTest::newRow("1 MHz, high exactly 2 us") << 0x62 << 0.0025 << 0.002 << false;
        QTest::newRow("1 MHz, low 1 us") << 0x62 << 0.001 << 0.0025 << false;
        QTest::newRow("8 MHz, 0.3 us phases") << 0xE2 << 0.0003 << 0.0003 << true;
        QTest::newRow("8 MHz, high 0.2 us") << 0xE2 << 0.0003 << 0.0002 << false;
        // The clock its CKSEL fuses select: the 128 kHz oscillator divided by 8 takes 125 us.
        QTest::newRow("16 kHz, 150 us phases") << 0x64 << 0.15 << 0.15 << true;
        QTest::newRow("16 kHz, 100 us phases") << 0x64 << 0.1 << 0.1 << false;
        QTest::newRow("PLL / 8, 1.2 us phases") << 0x61 << 0.0012 << 0.0012 << true;
    }
    void sckPhasesMustExceedTwoCpuClocks()
    {
        QFETCH(int, lowFuse);
        QFETCH(double, lowMs);
        QFETCH(double, highMs);
        QFETCH(bool, accepted);
        writeFuses(path(), static_cast<std::uint8_t>(lowFuse), 0xDF, 0xFF);
        KitBench b(path());
        b.holdReset();
        const auto replies = b.instruction(prog::Encode(Op::Enable), lowMs, highMs);
        QCOMPARE(replies[2], 0x53); // the bits still arrive: the rule is about what is carried out
        QCOMPARE(b.chip->programmingEnabled(), accepted);
        QCOMPARE(b.chip->violations(), accepted ? 0 : 1);
    }

    void instructionTooSoonAfterResetIsRefused()
    {
        KitBench b(path());
        b.com.setTxd(true);
        b.com.setDtr(true);
        b.clock.advance(19);
        b.instruction(prog::Encode(Op::Enable));
        QVERIFY(!b.chip->programmingEnabled());
        QCOMPARE(b.chip->violations(), 1);
        QVERIFY(!b.chip->lastViolation().empty());
    }

    void noInstructionWhileAWriteIsBusy_data()
    {
        QTest::addColumn<int>("operation"); // 0 page write, 1 chip erase, 2 fuse write
        QTest::addColumn<double>("gapMs"); // last SCK fall of the write to the next SCK rise
        QTest::addColumn<bool>("accepted");
        QTest::newRow("page write, 4.4 ms") << 0 << 4.4 << false;
        QTest::newRow("page write, 4.6 ms") << 0 << 4.6 << true;
        QTest::newRow("chip erase, 8.9 ms") << 1 << 8.9 << false;
        QTest::newRow("chip erase, 9.1 ms") << 1 << 9.1 << true;
        QTest::newRow("fuse write, 4.4 ms") << 2 << 4.4 << false;
        QTest::newRow("fuse write, 4.6 ms") << 2 << 4.6 << true;
        QTest::newRow("EEPROM byte, 3.9 ms") << 3 << 3.9 << false;
        QTest::newRow("EEPROM byte, 4.1 ms") << 3 << 4.1 << true;
        QTest::newRow("EEPROM page, 3.9 ms") << 4 << 3.9 << false;
        QTest::newRow("EEPROM page, 4.1 ms") << 4 << 4.1 << true;
        QTest::newRow("lock bits, 4.4 ms") << 5 << 4.4 << false;
    }
    void noInstructionWhileAWriteIsBusy()
    {
        QFETCH(int, operation);
        QFETCH(double, gapMs);
        QFETCH(bool, accepted);
        KitBench b(path());
        QVERIFY(b.enable());
        const std::array<std::array<std::uint8_t, 4>, 6> writes {{
            {0x4C, 0x00, 0x00, 0x00}, {0xAC, 0x80, 0x00, 0x00}, {0xAC, 0xA4, 0x00, 0xFE}, {0xC0, 0x00, 0x10, 0x55},
            {0xC2, 0x00, 0x10, 0x00}, {0xAC, 0xE0, 0x00, 0xFF}, // programs nothing, but takes the time all the same
        }};
        b.instruction(writes[static_cast<std::size_t>(operation)]);
        b.clock.advance(gapMs - 0.15); // clockByte sets MOSI and waits 0.15 ms before SCK rises
        b.instruction({0xAC, 0xA0, 0x00, 0x12});

        QCOMPARE(int {b.chip->fuses().low}, accepted ? 0x12 : 0x62);
        QCOMPARE(b.chip->violations(), accepted ? 0 : 1);
    }

    void busyFlagMayBePolledDuringAWrite()
    {
        KitBench b(path());
        QVERIFY(b.enable());
        b.instruction(prog::Encode(Op::chipErase));
        QCOMPARE(b.instruction({0xF0, 0x00, 0x00, 0x00})[3] & 1, 1);
        b.clock.advance(9);
        QCOMPARE(b.instruction({0xF0, 0x00, 0x00, 0x00})[3] & 1, 0);
        QCOMPARE(b.chip->violations(), 0);
    }

    void eepromByteWrittenReadsBack_data()
    {
        QTest::addColumn<int>("address");
        QTest::newRow("first") << 0;
        QTest::newRow("255, below the high address bit") << 255;
        QTest::newRow("256, the high address bit") << 256;
        QTest::newRow("511, the last") << 511;
    }
    void eepromByteWrittenReadsBack()
    {
        QFETCH(int, address);
        KitBench b(path());
        QVERIFY(b.enable());
        writeEeprom(b, address, 0xF0);
        writeEeprom(b, address, 0x3C); // erased before each write: not the AND of the two
        QCOMPARE(readEeprom(b, address), 0x3C);
        QCOMPARE(std::count(b.chip->eeprom().begin(), b.chip->eeprom().end(), 0xFF), 511);
        QCOMPARE(int {b.chip->eeprom()[static_cast<std::size_t>(address)]}, 0x3C);
        QCOMPARE(b.chip->violations(), 0);
    }

    void eepromPageWriteChangesOnlyTheLoadedBytes()
    {
        KitBench b(path());
        QVERIFY(b.enable());
        for (int i = 0; i < 4; ++i)
            writeEeprom(b, 0x104 + i, 0x11);
        // Bytes 1 and 3 of the page 0x104..0x107; the address's low bits pick the byte.
        b.instruction({0xC1, 0x00, 0x01, 0xA1});
        b.instruction({0xC1, 0x00, 0x03, 0xA3});
        b.instruction({0xC2, 0x01, 0x04, 0x00});
        b.clock.advance(VirtualChip::EepromWriteMs);
        QCOMPARE(Bytes(b.chip->eeprom().begin() + 0x103, b.chip->eeprom().begin() + 0x109),
            (Bytes {0xFF, 0x11, 0xA1, 0x11, 0xA3, 0xFF}));
        // The buffer is spent: a second page write changes nothing.
        b.instruction({0xC2, 0x01, 0x08, 0x00});
        b.clock.advance(VirtualChip::EepromWriteMs);
        QCOMPARE(readEeprom(b, 0x108), 0xFF);
        QCOMPARE(b.chip->violations(), 0);
    }

    void lockBitsBlockUntilChipErase_data()
    {
        QTest::addColumn<int>("lockBits");
        QTest::addColumn<bool>("writesBlocked");
        QTest::addColumn<bool>("readsBlocked");
        QTest::newRow("mode 1, nothing programmed") << 0xFF << false << false;
        QTest::newRow("mode 2, LB1: no further programming") << 0xFE << true << false;
        QTest::newRow("mode 3, LB1 and LB2: no programming, no verification") << 0xFC << true << true;
        QTest::newRow("reserved, LB2 alone") << 0xFD << true << true;
    }
    void lockBitsBlockUntilChipErase()
    {
        QFETCH(int, lockBits);
        QFETCH(bool, writesBlocked);
        QFETCH(bool, readsBlocked);
        KitBench b(path());
        QVERIFY(b.enable());
        writePage(b, 0, Bytes(64, 0x5A));
        writeEeprom(b, 7, 0x77);
        writeLock(b, static_cast<std::uint8_t>(lockBits));
        QCOMPARE(b.read(0x58, 0, 0), lockBits);
        writeLock(b, 0xFF); // programmed bits stay programmed
        QCOMPARE(b.read(0x58, 0, 0), lockBits);

        writePage(b, 0, Bytes(64, 0x00));
        writeEeprom(b, 7, 0x00);
        QVERIFY(b.isp.writeFuses(0xD6, 0xE2, 0xFE));
        QCOMPARE(int {b.chip->flash()[0]}, writesBlocked ? 0x5A : 0x00);
        QCOMPARE(int {b.chip->eeprom()[7]}, writesBlocked ? 0x77 : 0x00);
        QCOMPARE(int {b.chip->fuses().low}, writesBlocked ? 0x62 : 0xE2);
        QCOMPARE(b.read(0x20, 0, 0), readsBlocked ? 0xFF : int {b.chip->flash()[0]});
        QCOMPARE(b.read(0xA0, 0, 7), readsBlocked ? 0xFF : int {b.chip->eeprom()[7]});
        QCOMPARE(b.read(0x30, 0, 0), 0x1E); // the signature is never locked

        b.isp.chipErase();
        QCOMPARE(b.read(0x58, 0, 0), 0xFF);
        writePage(b, 0, Bytes(64, 0x12));
        QCOMPARE(b.read(0x20, 0, 0), 0x12);
        QCOMPARE(b.chip->violations(), 0);
    }

    void chipEraseClearsEepromUnlessEesave_data()
    {
        QTest::addColumn<int>("highFuse");
        QTest::addColumn<int>("afterErase");
        QTest::newRow("EESAVE unprogrammed") << 0xDF << 0xFF;
        QTest::newRow("EESAVE programmed") << 0xD7 << 0x42;
    }
    void chipEraseClearsEepromUnlessEesave()
    {
        QFETCH(int, highFuse);
        QFETCH(int, afterErase);
        writeFuses(path(), 0x62, static_cast<std::uint8_t>(highFuse), 0xFF);
        KitBench b(path());
        QVERIFY(b.enable());
        writeEeprom(b, 300, 0x42);
        b.isp.chipErase();
        QCOMPARE(readEeprom(b, 300), afterErase);
        QCOMPARE(int {readFile(path() / VirtualChip::EepromFileName).at(300)}, afterErase);
    }

    void damagedEepromOrLockFileGivesNewChipContent_data()
    {
        QTest::addColumn<int>("eepromSize");
        QTest::addColumn<int>("lockSize");
        QTest::addColumn<int>("eeprom0");
        QTest::addColumn<int>("lock");
        QTest::newRow("both intact") << 512 << 1 << 0x00 << 0xFC;
        QTest::newRow("EEPROM one byte short") << 511 << 1 << 0xFF << 0xFC;
        QTest::newRow("EEPROM one byte long") << 513 << 1 << 0xFF << 0xFC;
        QTest::newRow("lock two bytes") << 512 << 2 << 0x00 << 0xFF;
        QTest::newRow("lock empty") << 512 << 0 << 0x00 << 0xFF;
    }
    void damagedEepromOrLockFileGivesNewChipContent()
    {
        QFETCH(int, eepromSize);
        QFETCH(int, lockSize);
        QFETCH(int, eeprom0);
        QFETCH(int, lock);
        writeFile(path() / VirtualChip::EepromFileName, Bytes(static_cast<std::size_t>(eepromSize), 0x00));
        writeFile(path() / VirtualChip::LockFileName, Bytes(static_cast<std::size_t>(lockSize), 0x00));
        KitBench b(path());
        QCOMPARE(int {b.chip->eeprom()[0]}, eeprom0);
        QCOMPARE(int {b.chip->lockBits()}, lock); // the unused bits read as 1
    }
};

QTEST_MAIN(TestVirtualChip)
#include "test_virtualchip.moc"
