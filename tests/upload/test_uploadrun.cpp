/*
 * Drives UploadRun on a recording port double, on a test clock, with an echoing chip model behind
 * the CTS line, and no real hardware. Rig wires every hook to a recorder and writes hook calls
 * into the port's own log, so the order of hook calls and line changes can be checked in one
 * sequence. Each test loads a hex file through Rig::load, which clears the recordings first. It
 * then decodes instructions, sessions or pages from the log, and checks status texts, progress
 * values, pauses and the lines left off at the end.
 */
#include "isp/cyclegate.h"
#include "isp/isp.h"
#include "serial/rscom.h"
#include "tests/support/recordingline.h"
#include "tests/upload/hexfixtures.h"
#include "tests/upload/wire.h"
#include "upload/uploadrun.h"

#include <QTest>

#include <algorithm>

using namespace korvalin;
using namespace korvalin::test;

namespace {

using Pause = TestClock::Pause;

// The run on the recording double, with every hook recorded.
struct Rig {
    // The members are built in declaration order, and each takes the ones above it: the port takes
    // the clock, com takes clock and port, isp takes com, and the run takes com, isp and gate.
    // Reordering them would hand a constructor a member not yet built.
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    Isp isp {com};
    CycleGate gate;
    UploadRun run {com, isp, gate};
    HexFileOnDisk file;

    std::optional<QString> dialogAnswer; // what the dialog gives back; nullopt: cancelled
    int dialogs = 0;
    QStringList status, captions;
    std::vector<int> progressMax, progressPosition;
    std::vector<std::string> events; // the hooks' calls in order, with line calls in between
    // These stand for the PB0 and PB2 boxes of the Ports panel, whose handlers the
    // uncheckPortsBoxes hook plays.
    bool dtrBoxChecked = false, txdBoxChecked = false;
    std::function<void()> duringMessages;

    explicit Rig(bool chipAnswers = true)
    {
        // The port is opened and the clock started before any run, as the run expects an open
        // port.
        com.portOpen("COM1:9600,N,8,1");
        com.clockStart();
        // With `chipAnswers` false, the chip model gives no echo, as with no chip in the socket.
        port.ctsSource = EchoingChip(port, chipAnswers);
        auto& h = run.hooks;
        h.stopReceiveTimer = [this] { event("stopReceivePoll"); };
        // The Ports boxes' handlers, as they react to being unchecked.
        h.uncheckPortsBoxes = [this] {
            event("uncheckBoxes");
            // `std::exchange` reads the box and clears it in one step. So a handler switches its
            // line back on only if its box was checked, and only once.
            if (std::exchange(dtrBoxChecked, false))
                com.setRts(true);
            if (std::exchange(txdBoxChecked, false))
                com.setTxd(true);
        };
        // The count is not reset by `clear()`, so it adds up across loads.
        h.chooseFile = [this](const QString&) {
            ++dialogs;
            event("dialog");
            return dialogAnswer;
        };
        h.processMessages = [this] {
            if (duringMessages)
                duringMessages();
        };
        h.showStatus = [this](const QString& s) { status << s; };
        h.showCaption = [this](const QString& c) { captions << c; };
        h.setProgressMax = [this](int m) { progressMax.push_back(m); };
        h.setProgressPosition = [this](int p) { progressPosition.push_back(p); };
    }
    // Writes the hook's name into the port's log with zero arguments, so hook calls and line calls
    // share one ordered record.
    void event(const char* name) { port.record(name, 0, 0); }

    // "Load Hex" of `content`, with the recording cleared first.
    void load(const QByteArray& content)
    {
        // Every load reuses the same temporary file, so its path stays the same across loads.
        file.write(content);
        dialogAnswer = file.path();
        clear();
        run.loadHex();
    }
    // Clears the log, the texts, the progress values and the pauses. It does not reset `dialogs`,
    // the box flags or the dialog answer.
    void clear()
    {
        port.clearLog();
        status.clear();
        captions.clear();
        progressMax.clear();
        progressPosition.clear();
        clock.clearPauses();
    }
    // All three lines off.
    bool released() const { return !port.dtr && !port.rts && !port.brk; }
    // No reset, so no instruction: the chip keeps what it holds.
    bool chipUntouched() const
    {
        // Any DTR call with a non-zero argument would mean a reset, and so an instruction, was
        // started.
        const auto dtr = port.args("dtr");
        return std::none_of(dtr.begin(), dtr.end(), [](int a) { return a != 0; });
    }
};

// Copies the 64 bytes of one page from the image. For example, page 2 is bytes 128 to 191.
std::array<std::uint8_t, 64> pageOf(const HexImage& image, int page)
{
    std::array<std::uint8_t, 64> out;
    std::copy_n(image.FlashImage.begin() + page * 64, 64, out.begin());
    return out;
}

} // namespace

class TestUploadRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writesEveryPageThatHoldsData_data();
    void writesEveryPageThatHoldsData();
    void pausesOfARun();
    void noEchoNothingErased();
    void linesWhileTheDialogIsOpen_data();
    void linesWhileTheDialogIsOpen();
    void cancelChangesNothing();
    void refusedFileLeavesTheChipAlone_data();
    void refusedFileLeavesTheChipAlone();
    void reloadWritesTheEditedFile();
    void reloadWithoutAReadableFile();
    void noSecondRunWhileOneRuns();
};

void TestUploadRun::writesEveryPageThatHoldsData_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::vector<int>>("pages"); // written, in order
    QTest::addColumn<std::vector<int>>("positions"); // of the progress bar, in order

    // A record of 16 bytes at address 48 fills bytes 48 to 63, all inside page 0. The bar goes to
    // 1, then back to 0.
    QTest::newRow("last byte at 63") << crlf({hexRecord(48, 0, std::vector<int>(16, 0x5A)), EndRecord})
                                     << std::vector<int> {0} << std::vector<int> {1, 0};
    // One byte at 64 is the first byte of page 1, so two pages are written.
    QTest::newRow("last byte at 64") << crlf({hexRecord(0, 0, {1}), hexRecord(64, 0, {2}), EndRecord})
                                     << std::vector<int> {0, 1} << std::vector<int> {1, 2, 0};
    // Byte 127 is the last byte of page 1. Page 0 holds nothing and is skipped, so the bar jumps
    // straight to 2.
    QTest::newRow("last byte at 127, first page blank")
        << crlf({hexRecord(127, 0, {0x12}), EndRecord}) << std::vector<int> {1} << std::vector<int> {2, 0};
    // Byte 128 is in page 2. Blank page 1 is skipped, and the bar goes 1, then 3.
    QTest::newRow("blank page inside") << crlf({hexRecord(0, 0, {1}), hexRecord(128, 0, {3}), EndRecord})
                                       << std::vector<int> {0, 2} << std::vector<int> {1, 3, 0};
    // A page given entirely as 0xFF counts as blank, just like a page that no record covers.
    QTest::newRow("page given as 0xFF") << crlf(
        {hexRecord(0, 0, {1}), hexRecord(64, 0, std::vector<int>(16, 0xFF)), hexRecord(128, 0, {3}), EndRecord})
                                        << std::vector<int> {0, 2} << std::vector<int> {1, 3, 0};
    // With no data, no page is written and the bar is only reset.
    QTest::newRow("no data") << crlf({EndRecord}) << std::vector<int> {} << std::vector<int> {0};
    QTest::newRow("blocks far apart") << readFile(fixture("far.hex")) << std::vector<int> {0, 1, 2, 112, 113}
                                      << std::vector<int> {1, 2, 3, 113, 114, 0};
    // 0x1FFF is 8191, which is 127 × 64 + 63: the last byte of page 127, so the bar's maximum is
    // 128.
    QTest::newRow("last page of flash") << crlf({hexRecord(0x1FFF, 0, {0x77}), EndRecord}) << std::vector<int> {127}
                                        << std::vector<int> {128, 0};
}

void TestUploadRun::writesEveryPageThatHoldsData()
{
    QFETCH(QByteArray, file);
    QFETCH(std::vector<int>, pages);
    QFETCH(std::vector<int>, positions);
    Rig rig;
    rig.load(file);

    const auto instructions = instructionsOnWire(rig.port.log);
    QVERIFY(instructions.size() >= 2);
    QVERIFY((instructions[0] == Instruction {0xAC, 0x53, 0x00, 0x00}));
    QVERIFY((instructions[1] == Instruction {0xAC, 0x80, 0x00, 0x00}));
    // 64 load instructions per page and the write: nothing for blank pages.
    QCOMPARE(instructions.size(), 2 + pages.size() * 65);
    const auto written = pagesOnWire(instructions);
    std::vector<int> writtenPages;
    for (const auto& [wordAddress, bytes] : written) {
        // The word address divided by the words per page gives the page number.
        writtenPages.push_back(wordAddress / PageWords);
        QVERIFY2(bytes == pageOf(rig.run.image, wordAddress / PageWords), qPrintable(QString::number(wordAddress)));
    }
    QCOMPARE(writtenPages, pages);

    // Status: a blank while starting, dots while writing, "   ok" at the end.
    QCOMPARE(rig.status, (QStringList {" ", "    ........", "   ok"}));
    // The maximum is set once, to the page count up to the image's top.
    QCOMPARE(rig.progressMax, std::vector<int> {PageCount(rig.run.image.ImageTop)});
    QCOMPARE(rig.progressPosition, positions);
    QVERIFY(rig.released());
}

void TestUploadRun::pausesOfARun()
{
    Rig rig;
    rig.clock.recordPauses(true);
    // Two pages, 0 and 2, so two of the 30 ms sleeps.
    rig.load(crlf({hexRecord(0, 0, {1}), hexRecord(128, 0, {3}), EndRecord}));
    const auto& pauses = rig.clock.pauses();

    std::vector<double> sleeps;
    for (const auto& p : pauses)
        if (p.kind == Pause::Sleep)
            sleeps.push_back(p.ms);
    // After the erase, before the pages, after each written page, and the two releases.
    QCOMPARE(sleeps, (std::vector<double> {10, 100, 30, 30, 500, 500}));
    // The last five pauses of the run, in order.
    const std::vector<Pause> tail(pauses.end() - 5, pauses.end());
    QCOMPARE(tail,
        (std::vector<Pause> {
            {Pause::Wait, 10}, {Pause::Wait, 200}, {Pause::Sleep, 500}, {Pause::Wait, 200}, {Pause::Sleep, 500}}));
    // The chip is released before the first of them, and stays released.
    const auto lastDtr = rig.port.calls("dtr");
    QCOMPARE(lastDtr.back().arg, 0);
    const double end = rig.clock.clockMillis();
    QCOMPARE(lastDtr.back().t, end);
    // Searches backwards for the last time DTR went on, then forwards from it to where DTR went
    // off again.
    const auto release = std::find_if(
        rig.port.log.rbegin(), rig.port.log.rend(), [](const LineCall& c) { return c.op == "dtr" && c.arg == 1; });
    QVERIFY(release != rig.port.log.rend());
    const auto releasedAt = std::find_if(
        release.base(), rig.port.log.end(), [](const LineCall& c) { return c.op == "dtr" && c.arg == 0; });
    // The tail's pauses add up to 10 + 200 + 500 + 200 + 500 = 1410 ms. So DTR went off before all
    // of them, and no later DTR call turned it back on.
    QCOMPARE(releasedAt->t, end - 1410.0);
}

void TestUploadRun::noEchoNothingErased()
{
    Rig rig(false);
    rig.clock.recordPauses(true);
    rig.load(crlf({hexRecord(0, 0, {1}), EndRecord}));

    const auto sessions = sessionsOnWire(rig.port.log);
    QCOMPARE(sessions.size(), 1u);
    QCOMPARE(sessions[0], (std::vector<std::uint8_t> {0xAC, 0x53, 0x00})); // no fourth byte, no erase
    QCOMPARE(rig.status, (QStringList {" ", "  Fehler"}));
    // The progress maximum was never set, because no page was written.
    QVERIFY(rig.progressMax.empty());
    QCOMPARE(rig.progressPosition, std::vector<int> {0});
    const auto& pauses = rig.clock.pauses();
    // The run still ends with a wait of 200 ms and a sleep of 500 ms after the failed start.
    QCOMPARE(std::vector<Pause>(pauses.end() - 2, pauses.end()),
        (std::vector<Pause> {{Pause::Wait, 200}, {Pause::Sleep, 500}}));
    QVERIFY(rig.released());
}

void TestUploadRun::linesWhileTheDialogIsOpen_data()
{
    QTest::addColumn<bool>("dtrBox");
    QTest::addColumn<bool>("txdBox");
    QTest::newRow("both boxes checked") << true << true;
    QTest::newRow("both unchecked") << false << false;
    QTest::newRow("only PB0 (RTS)") << true << false;
    QTest::newRow("only PB2 (TXD)") << false << true;
}

void TestUploadRun::linesWhileTheDialogIsOpen()
{
    QFETCH(bool, dtrBox);
    QFETCH(bool, txdBox);
    Rig rig;
    // All three lines start on, so the test can see the run switch them off.
    rig.port.rts = rig.port.dtr = rig.port.brk = true;
    rig.dtrBoxChecked = dtrBox;
    rig.txdBoxChecked = txdBox;
    bool rts = false, dtr = true, brk = false, cycle = true;
    rig.run.hooks.chooseFile = [&](const QString&) {
        // The cycle is not taken yet: the kit window goes on refreshing under the dialog.
        cycle = rig.gate.busy();
        rts = rig.port.rts;
        dtr = rig.port.dtr;
        brk = rig.port.brk;
        return std::optional<QString>();
    };
    rig.clear();
    rig.run.loadHex();
    // RTS is on while the dialog is open only if the PB0 box's handler switched it back on. Break
    // follows the PB2 box in the same way.
    QCOMPARE(rts, dtrBox);
    QCOMPARE(dtr, false);
    QCOMPARE(brk, txdBox);
    QVERIFY(!cycle);
    // The receive poll first, then the three lines off, then the boxes.
    std::vector<std::string> order;
    for (const auto& c : rig.port.log)
        order.push_back(c.op + (c.op == "rts" || c.op == "dtr" || c.op == "txd" ? std::to_string(c.arg) : ""));
    // The first five entries of the log, hook events and line calls alike.
    const std::vector<std::string> start(order.begin(), order.begin() + 5);
    QCOMPARE(start, (std::vector<std::string> {"stopReceivePoll", "rts0", "dtr0", "txd0", "uncheckBoxes"}));
}

void TestUploadRun::cancelChangesNothing()
{
    Rig rig;
    rig.load(crlf({hexRecord(0x40, 0, {0x11, 0x22}), EndRecord}));
    const auto image = rig.run.image.FlashImage;
    const auto listing = rig.run.image.listing;
    const QString named = rig.run.image.hexFile;

    rig.dtrBoxChecked = rig.txdBoxChecked = true;
    rig.dialogAnswer.reset();
    rig.clear();
    rig.run.loadHex();
    // One dialog from the first load and one from the cancelled run, since `dialogs` is not reset
    // between them.
    QCOMPARE(rig.dialogs, 2);
    QVERIFY(rig.chipUntouched());
    QVERIFY(rig.released());
    QCOMPARE(rig.status, QStringList {" "});
    QVERIFY(rig.captions.isEmpty());
    QCOMPARE(rig.run.image.hexFile, named);
    QVERIFY(rig.run.image.FlashImage == image);
    QCOMPARE(rig.run.image.listing, listing);
    QCOMPARE(rig.progressPosition, std::vector<int> {0});
}

void TestUploadRun::refusedFileLeavesTheChipAlone_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    for (const auto& c : refusalCases())
        QTest::newRow(c.name) << c.file << c.reason;
}

void TestUploadRun::refusedFileLeavesTheChipAlone()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    Rig rig;
    rig.load(crlf({hexRecord(0x40, 0, {0x11, 0x22}), EndRecord}));
    const auto image = rig.run.image.FlashImage;
    const auto listing = rig.run.image.listing;

    rig.dtrBoxChecked = rig.txdBoxChecked = true;
    rig.load(file);
    QVERIFY(rig.chipUntouched());
    QVERIFY(rig.released());
    QCOMPARE(rig.status, (QStringList {" ", "  Fehler"}));
    QVERIFY(rig.progressMax.empty());
    QVERIFY(rig.run.image.FlashImage == image);
    // The first file put two bytes at 0x40, so the top stays 0x40 + 2 = 0x42 after the refusal.
    QCOMPARE(int {rig.run.image.ImageTop}, 0x42);
    // The refusal lines are appended after the listing of the last good file.
    QCOMPARE(rig.run.image.listing, listing + FailureLines(rig.file.path(), reason));
    // The name stays chosen, so that "Reload" takes the mended file.
    QCOMPARE(rig.captions, QStringList {rig.file.path()});
    QCOMPARE(rig.run.image.hexFile, rig.file.path());
}

void TestUploadRun::reloadWritesTheEditedFile()
{
    Rig rig;
    // Pages 80 and 81, above the half of the image that a partial erase would clear.
    rig.load(crlf({hexRecord(5120, 0, std::vector<int>(32, 0x11)), hexRecord(5152, 0, std::vector<int>(32, 0x11)),
        hexRecord(5184, 0, std::vector<int>(32, 0x11)), hexRecord(5216, 0, std::vector<int>(32, 0x11)), EndRecord}));
    QCOMPARE(rig.status.last(), QStringLiteral("   ok"));

    rig.file.write(crlf({hexRecord(5120, 0, std::vector<int>(32, 0x22)), hexRecord(5152, 0, std::vector<int>(32, 0x22)),
        hexRecord(5184, 0, std::vector<int>(6, 0x22)), EndRecord}));
    rig.clear();
    rig.run.reload();
    // The one dialog is the first load's. Reload opens none and takes the chosen name again.
    QCOMPARE(rig.dialogs, 1);
    QCOMPARE(rig.status, (QStringList {" ", "    ........", "   ok"}));
    const auto written = pagesOnWire(instructionsOnWire(rig.port.log));
    QCOMPARE(written.size(), 2u);
    std::array<std::uint8_t, 64> page81;
    page81.fill(0xFF);
    std::fill_n(page81.begin(), 6, 0x22);
    QVERIFY(written.at(81 * PageWords) == page81);
    // Byte 5216 held 0x11 from the old file. The image is rebuilt from the new file alone, so it
    // reads 0xFF.
    QCOMPARE(rig.run.image.FlashImage[5216], 0xFF);
}

void TestUploadRun::reloadWithoutAReadableFile()
{
    Rig rig;
    // Reload before any load has no file name, and is refused without touching the chip.
    rig.run.reload();
    QVERIFY(rig.chipUntouched());
    QCOMPARE(rig.status, (QStringList {" ", "  Fehler"}));
    QCOMPARE(rig.run.image.listing.mid(rig.run.image.listing.size() - 2),
        (QStringList {"Keine Datei gewählt: erst \"Load Hex\"", "Chip unverändert"}));

    rig.load(crlf({hexRecord(0, 0, {1}), EndRecord}));
    // With the file gone, the name is still chosen, but opening it fails.
    rig.file.remove();
    rig.clear();
    rig.run.reload();
    QVERIFY(rig.chipUntouched());
    QVERIFY(rig.released());
    QCOMPARE(rig.status, (QStringList {" ", "  Fehler"}));
    QVERIFY(rig.run.image.listing.at(rig.run.image.listing.size() - 2)
                .startsWith(QStringLiteral("Datei lässt sich nicht öffnen: ")));
}

void TestUploadRun::noSecondRunWhileOneRuns()
{
    Rig rig;
    std::vector<bool> gateEvents;
    rig.gate.onChange([&](bool busy) { gateEvents.push_back(busy); });
    int inner = 0;
    // Only on the first processMessages call, while the first run holds the gate, does this try a
    // second Load Hex and a Reload. The counter keeps nested calls from trying again.
    rig.duringMessages = [&] {
        if (inner++ == 0) {
            QVERIFY(rig.gate.busy());
            rig.run.loadHex();
            rig.run.reload();
        }
    };
    rig.load(crlf({hexRecord(0, 0, {1}), EndRecord}));
    // One dialog, one status sequence and one session on the wire: neither inner call started a
    // run.
    QCOMPARE(rig.dialogs, 1);
    QCOMPARE(rig.status, (QStringList {" ", "    ........", "   ok"}));
    QCOMPARE(sessionsOnWire(rig.port.log).size(), 1u);
    // The gate was taken once and freed once.
    QCOMPARE(gateEvents, (std::vector<bool> {true, false}));
    QVERIFY(!rig.gate.busy());
}

QTEST_MAIN(TestUploadRun)
#include "test_uploadrun.moc"
