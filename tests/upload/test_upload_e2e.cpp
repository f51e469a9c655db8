// "Load Hex" and "Reload" into the virtual kit's chip on COM9, on the test clock: what the
// chip holds afterwards, byte for byte.

#include "isp/cyclegate.h"
#include "storage/filewriter.h"
#include "tests/support/kitbench.h"
#include "tests/upload/hexfixtures.h"
#include "upload/uploadrun.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

using namespace korvalin;
using namespace korvalin::test;

namespace {

Flash flashFile(const QTemporaryDir& dir)
{
    const QByteArray bytes = readFile(dir.filePath(QString::fromLatin1(VirtualChip::FlashFileName)));
    Flash flash {};
    if (bytes.size() == VirtualChip::FlashBytes)
        std::copy(bytes.begin(), bytes.end(), flash.begin());
    return flash;
}

struct Rig {
    explicit Rig(const QTemporaryDir& dir, bool withChip = true, KitTiming timing = KitTiming::KitTime)
        : bench(dir.path().toStdString(), withChip, timing)
    {
        run.hooks.chooseFile = [this](const QString&) { return std::optional<QString>(file); };
        run.hooks.showStatus = [this](const QString& s) { status = s; };
    }
    QString load(const QString& hexFile)
    {
        file = hexFile;
        run.loadHex();
        return status;
    }
    KitBench bench;
    CycleGate gate;
    UploadRun run {bench.com, bench.isp, gate};
    QString file, status;
};

// Every change of the lines at the chip's pins, at kit time from the first one on.
class PinLog final : public KitDevice {
public:
    struct Change {
        double t;
        KitPins pins;
        bool operator==(const Change&) const = default;
    };
    void pinsChanged(double t, const KitPins& pins) override
    {
        if (changes.empty())
            first_ = t;
        changes.push_back({t - first_, pins});
    }
    std::vector<Change> changes;

private:
    double first_ = 0;
};

} // namespace

class TestUploadEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void flashHoldsTheFileImage_data();
    void flashHoldsTheFileImage();
    void refusedFileLeavesTheChipAsItWas();
    void reloadWritesTheEditedFile();
    void noChipNoAnswer();
    void kitTimeGivesTheChipWhatARealPortGives();
    void fullDiskKeepsTheOldProgramAndSaysSo_data();
    void fullDiskKeepsTheOldProgramAndSaysSo();
};

void TestUploadEndToEnd::flashHoldsTheFileImage_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("bin");
    QTest::newRow("blink, CR LF") << fixture("blink.hex") << fixture("blink.bin");
    QTest::newRow("lauflicht, LF line ends") << fixture("lauflicht_lf.hex") << fixture("lauflicht.bin");
    QTest::newRow("lauflicht, 32-byte records") << fixture("lauflicht32.hex") << fixture("lauflicht.bin");
    QTest::newRow("blocks far apart") << fixture("far.hex") << fixture("far.bin");
}

void TestUploadEndToEnd::flashHoldsTheFileImage()
{
    QFETCH(QString, hex);
    QFETCH(QString, bin);
    QTemporaryDir dir;
    // A chip that held another program, everywhere: the erase must clear what no page covers.
    {
        QFile old(dir.filePath(QString::fromLatin1(VirtualChip::FlashFileName)));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(VirtualChip::FlashBytes, '\x5A'));
    }
    Rig rig(dir);
    QCOMPARE(rig.load(hex), QStringLiteral("   ok"));
    QCOMPARE(rig.bench.chip->violations(), 0);
    QVERIFY2(rig.bench.chip->lastViolation().empty(), rig.bench.chip->lastViolation().c_str());
    const Flash expected = flashOf(bin);
    QVERIFY(rig.bench.chip->flash() == expected);
    QVERIFY(flashFile(dir) == expected);
    QVERIFY(rig.bench.chip->runsProgram());
}

void TestUploadEndToEnd::refusedFileLeavesTheChipAsItWas()
{
    QTemporaryDir dir;
    Rig rig(dir);
    QCOMPARE(rig.load(fixture("blink.hex")), QStringLiteral("   ok"));
    const Flash blink = flashOf(fixture("blink.bin"));
    QVERIFY(rig.bench.chip->flash() == blink);

    // far.hex with one checksum spoilt in its last data record.
    QByteArray spoilt = readFile(fixture("far.hex"));
    const auto at = spoilt.indexOf(":101C40");
    QVERIFY(at > 0);
    const auto end = spoilt.indexOf('\r', at);
    spoilt[end - 1] = spoilt[end - 1] == 'C' ? 'D' : 'C';
    HexFileOnDisk file(spoilt);
    QCOMPARE(rig.load(file.path()), QStringLiteral("  Fehler"));
    QVERIFY(rig.bench.chip->flash() == blink);
    QVERIFY(flashFile(dir) == blink);
    QVERIFY(rig.run.image.listing.at(rig.run.image.listing.size() - 2)
                .startsWith(QStringLiteral("Abgelehnt, Zeile 14: Prüfsumme ")));
    QVERIFY(rig.bench.chip->runsProgram());
}

void TestUploadEndToEnd::reloadWritesTheEditedFile()
{
    QTemporaryDir dir;
    Rig rig(dir);
    HexFileOnDisk file(readFile(fixture("far.hex")));
    QCOMPARE(rig.load(file.path()), QStringLiteral("   ok"));
    QVERIFY(rig.bench.chip->flash() == flashOf(fixture("far.bin")));

    file.write(readFile(fixture("lauflicht_lf.hex")));
    rig.run.reload();
    QCOMPARE(rig.status, QStringLiteral("   ok"));
    QVERIFY(rig.bench.chip->flash() == flashOf(fixture("lauflicht.bin")));
    QVERIFY(flashFile(dir) == flashOf(fixture("lauflicht.bin")));
}

void TestUploadEndToEnd::noChipNoAnswer()
{
    QTemporaryDir dir;
    Rig rig(dir, false);
    QCOMPARE(rig.load(fixture("blink.hex")), QStringLiteral("  Fehler"));
    QVERIFY(!rig.bench.kit.dtr() && !rig.bench.kit.rts() && !rig.bench.kit.breakOn());
}

// In the kit's own time the chip sees the same edges at the same spacing as through a real
// port, while the PC's clock sees none of the waits.
void TestUploadEndToEnd::kitTimeGivesTheChipWhatARealPortGives()
{
    QTemporaryDir kitTimeDir, portTimeDir;
    Rig kitTime(kitTimeDir, true, KitTiming::KitTime);
    Rig portTime(portTimeDir, true, KitTiming::PortTime);
    PinLog kitTimePins, portTimePins;
    kitTime.bench.kit.attach(&kitTimePins);
    portTime.bench.kit.attach(&portTimePins);

    const double pcBefore = kitTime.bench.clock.now();
    QCOMPARE(kitTime.load(fixture("far.hex")), QStringLiteral("   ok"));
    QCOMPARE(kitTime.bench.clock.now(), pcBefore);
    QCOMPARE(portTime.load(fixture("far.hex")), QStringLiteral("   ok"));
    QVERIFY(portTime.bench.clock.now() > pcBefore + 1000);

    QVERIFY(kitTime.bench.chip->flash() == flashOf(fixture("far.bin")));
    QVERIFY(kitTime.bench.chip->flash() == portTime.bench.chip->flash());
    QVERIFY(flashFile(kitTimeDir) == flashFile(portTimeDir));
    QCOMPARE(kitTime.bench.chip->violations(), 0);
    QVERIFY(kitTimePins.changes.size() > 1000);
    QCOMPARE(kitTimePins.changes.size(), portTimePins.changes.size());
    for (std::size_t i = 0; i < kitTimePins.changes.size(); ++i) {
        const auto& a = kitTimePins.changes[i];
        const auto& b = portTimePins.changes[i];
        QVERIFY2(a.pins == b.pins && std::abs(a.t - b.t) < 1e-6, qPrintable(QStringLiteral("edge %1").arg(i)));
    }
    // The kit's time went on with the waits: it stands ahead of the PC's clock, not behind.
    QVERIFY(kitTime.bench.kit.now() > kitTime.bench.clock.now() + 1000);
}

void TestUploadEndToEnd::fullDiskKeepsTheOldProgramAndSaysSo_data()
{
    QTest::addColumn<int>("freeBytes");
    QTest::newRow("no byte free") << 0;
    QTest::newRow("room for half the flash file") << VirtualChip::FlashBytes / 2;
}

// The chip in the socket takes the new program, but the file that keeps it for the next start
// cannot be written: the old file stays whole, and the "   ok" comes with a report.
void TestUploadEndToEnd::fullDiskKeepsTheOldProgramAndSaysSo()
{
    QFETCH(int, freeBytes);
    QTemporaryDir dir;
    Flash old;
    old.fill(0x5A);
    {
        QFile file(dir.filePath(QString::fromLatin1(VirtualChip::FlashFileName)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(old.data()), old.size());
    }
    Rig rig(dir);
    QStringList reports;
    rig.bench.chip->onStorageError = [&](const std::string& e) { reports << QString::fromStdString(e); };
    InjectedWriteFaults().freeBytes = static_cast<std::uint64_t>(freeBytes);
    const auto reset = qScopeGuard([] { InjectedWriteFaults() = {}; });
    QCOMPARE(rig.load(fixture("blink.hex")), QStringLiteral("   ok"));
    QVERIFY(flashFile(dir) == old);
    QVERIFY(!reports.isEmpty());
    QVERIFY2(reports[0].contains(QString::fromLatin1(VirtualChip::FlashFileName)), qPrintable(reports[0]));
    // In German, and what it means for the next start.
    QVERIFY2(reports[0].endsWith(QStringLiteral(
                 ": der Datenträger ist voll; nach einem Neustart hat der Chip wieder das alte Programm")),
        qPrintable(reports[0]));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList {QString::fromLatin1(VirtualChip::FlashFileName)});

    // The next start finds the old program, whole.
    InjectedWriteFaults() = {};
    VirtualChip next(dir.path().toStdString());
    QVERIFY(next.flash() == old);
    QVERIFY(next.startupFindings().empty());
}

QTEST_MAIN(TestUploadEndToEnd)
#include "test_upload_e2e.moc"
