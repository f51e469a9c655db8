// The programmer on the virtual kit: reading back after an upload, the fast timing, and
// every USB adapter model between PC and kit. Whatever happens on the way, "   ok" means the
// chip holds exactly what was written.

#include "isp/cyclegate.h"
#include "isp/fusecycle.h"
#include "serial/adaptermodel.h"
#include "tests/support/kitbench.h"
#include "tests/upload/hexfixtures.h"
#include "upload/uploadrun.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fstream>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Eight pages, 0x0000 to 0x01FF, every byte its address's low eight bits plus one.
QByteArray eightPages()
{
    std::vector<std::string> lines;
    for (int a = 0; a < 0x200; a += 16) {
        std::vector<int> data;
        for (int i = 0; i < 16; ++i)
            data.push_back((a + i + 1) & 0xFF);
        lines.push_back(hexRecord(a, 0, data));
    }
    lines.push_back(EndRecord);
    return crlf(lines);
}

struct Rig {
    // At a real port's timing, in the PC's time: what the adapters and "schnell" change.
    explicit Rig(const QTemporaryDir& dir, AdapterModel model = AdapterModel::Direct)
        : bench(dir.path().toStdString(), true, KitTiming::PortTime)
    {
        bench.adapter.model = model;
        auto& h = run.hooks;
        h.chooseFile = [this](const QString&) { return std::optional<QString>(file.path()); };
        h.showStatus = [this](const QString& s) { status = s; };
        h.showDetail = [this](const QString& d) { detail = d; };
        h.verify = [this] { return verify; };
        h.fast = [this] { return fast; };
        h.fastFailed = [this] { fast = false; };
        h.processMessages = [this] {
            if (duringRun)
                duringRun();
        };
    }
    QString load(const QByteArray& hex)
    {
        file.write(hex);
        run.loadHex();
        return status;
    }

    KitBench bench;
    CycleGate gate;
    UploadRun run {bench.com, bench.isp, gate};
    HexFileOnDisk file;
    bool verify = false, fast = false;
    QString status, detail;
    std::function<void()> duringRun;
};

} // namespace

Q_DECLARE_METATYPE(AdapterModel)

class TestProgrammer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A byte that changes in the chip after its page was written: only reading back sees it.
    void verificationCatchesAByteChangedBehindTheProgrammersBack_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("without Prüfen") << false << "   ok" << QString();
        QTest::newRow("with Prüfen") << true << "  Fehler"
                                     << "Prüfung: Adresse 0x01A4 geschrieben A5, gelesen 00 (1 Byte verschieden)";
    }
    void verificationCatchesAByteChangedBehindTheProgrammersBack()
    {
        QFETCH(bool, verify);
        QFETCH(QString, status);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        Rig rig(dir);
        rig.verify = verify;
        rig.duringRun = [&rig] {
            if (rig.bench.chip->lastPageWritten() == 7)
                rig.bench.chip->mcu().flash()[0x1A4] = 0x00;
        };
        QCOMPARE(rig.load(eightPages()), status);
        QCOMPARE(rig.detail, detail);
    }

    void verifiedUploadHoldsTheFile_data()
    {
        QTest::addColumn<bool>("fast");
        QTest::newRow("wie vorgegeben") << false;
        QTest::newRow("schnell") << true;
    }
    void verifiedUploadHoldsTheFile()
    {
        QFETCH(bool, fast);
        QTemporaryDir dir;
        Rig rig(dir);
        rig.verify = true;
        rig.fast = fast;
        QCOMPARE(rig.load(readFile(fixture("lauflicht_lf.hex"))), QStringLiteral("   ok"));
        QCOMPARE(rig.detail, QString());
        QVERIFY(rig.bench.chip->flash() == flashOf(fixture("lauflicht.bin")));
        QVERIFY2(rig.bench.chip->violations() == 0, rig.bench.chip->lastViolation().c_str());
        QVERIFY(rig.fast == fast); // kept
    }

    // Polled writes and SCK phases of a few of the chip's cycles instead of the fixed waits.
    void fastTakesAFractionOfTheFixedTiming()
    {
        QTemporaryDir dir;
        double ms[2] = {};
        for (const bool fast : {false, true}) {
            Rig rig(dir);
            rig.fast = fast;
            rig.bench.com.clockStart();
            QCOMPARE(rig.load(eightPages()), QStringLiteral("   ok"));
            ms[fast] = rig.bench.com.clockMillis();
        }
        QVERIFY2(ms[1] * 4 < ms[0], QByteArray::number(ms[1]) + " ms against " + QByteArray::number(ms[0]));
    }

    // A fast pass whose read-back fails is repeated at the fixed timing, which the speed
    // choice then goes back to.
    void fastFallsBackWhenItsReadBackFails()
    {
        QTemporaryDir dir;
        Rig rig(dir);
        rig.fast = true;
        bool spoiled = false;
        rig.duringRun = [&] {
            if (!spoiled && rig.bench.chip->lastPageWritten() == 7) {
                rig.bench.chip->mcu().flash()[0x1A4] = 0x00;
                spoiled = true;
            }
        };
        QCOMPARE(rig.load(eightPages()), QStringLiteral("   ok"));
        QVERIFY(!rig.fast);
        QCOMPARE(rig.detail,
            QStringLiteral(
                "schnell misslungen, wie vorgegeben wiederholt\nschnell: Prüfung: Adresse 0x01A4 geschrieben "
                "A5, gelesen 00 (1 Byte verschieden)"));
        Flash expected;
        expected.fill(0xFF);
        for (int a = 0; a < 0x200; ++a)
            expected[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>((a + 1) & 0xFF);
        QVERIFY(rig.bench.chip->flash() == expected);
    }

    // Each adapter model, each cycle, with and without Prüfen: the cycle finds a pace the
    // line works at and ends "   ok" with the chip holding what was written.
    void everyAdapterModelEndsOkOnlyWithTheRightBytes_data()
    {
        QTest::addColumn<AdapterModel>("model");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<bool>("slow");
        for (int m = 0; m < 3; ++m) {
            for (const bool verify : {false, true}) {
                const auto model = static_cast<AdapterModel>(m);
                QTest::addRow("%s%s", AdapterModelNames[static_cast<std::size_t>(m)], verify ? ", Prüfen" : "")
                    << model << verify << (model == AdapterModel::StaleCts);
            }
        }
    }
    void everyAdapterModelEndsOkOnlyWithTheRightBytes()
    {
        QFETCH(AdapterModel, model);
        QFETCH(bool, verify);
        QFETCH(bool, slow);
        QTemporaryDir dir;
        Rig rig(dir, model);
        rig.verify = verify;
        const QString uploaded = rig.load(readFile(fixture("blink.hex")));
        const bool flashRight = rig.bench.chip->flash() == flashOf(fixture("blink.bin"));
        QVERIFY(uploaded != QStringLiteral("   ok") || flashRight);
        QCOMPARE(uploaded, QStringLiteral("   ok"));
        QCOMPARE(rig.detail.contains(QLatin1String(SlowPaceNote)), slow);

        QStringList statuses;
        std::string detail;
        const bool fused = FuseCycle(
            rig.bench.isp, rig.bench.com, Fuses8MHz.high, Fuses8MHz.low, Fuses8MHz.extended,
            [&](const char* s) { statuses << QString::fromLatin1(s); }, {}, verify, &detail);
        const bool fusesRight = rig.bench.chip->fuses() == VirtualChip::Fuses {0xE2, 0xD6, 0xFE};
        QVERIFY(!fused || fusesRight);
        QVERIFY(fused);
        QCOMPARE(statuses.last(), QStringLiteral("   ok"));
        QCOMPARE(rig.bench.chip->violations(), 0);
    }
};

QTEST_MAIN(TestProgrammer)
#include "test_programmer.moc"
