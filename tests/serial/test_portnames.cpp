#include "serial/portnames.h"
#include "tests/support/specialfile.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace korvalin;
using korvalin::test::MakeSpecialFile;

class TestPortNames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("settings");
        QTest::newRow("one digit") << "COM1:9600,N,8,1"
                                   << "COM1"
                                   << "9600,N,8,1";
        QTest::newRow("two digits get the prefix") << "COM12:9600,N,8,1"
                                                   << "\\\\.\\COM12"
                                                   << "9600,N,8,1";
        QTest::newRow("three digits get the prefix") << "COM123:300,N,8,1"
                                                     << "\\\\.\\COM123"
                                                     << "300,N,8,1";
        QTest::newRow("port 0 from the terminal") << "COM0:9600,N,8,1"
                                                  << "COM0"
                                                  << "9600,N,8,1";
        QTest::newRow("typed speed kept whole") << "COM2:19200x,N,8,1"
                                                << "COM2"
                                                << "19200x,N,8,1";
        QTest::newRow("no colon") << "COM1 9600"
                                  << ""
                                  << "";
        QTest::newRow("colon too early") << "CO:9600,N,8,1"
                                         << ""
                                         << "";
        QTest::newRow("colon too late") << "COM1234:9600"
                                        << ""
                                        << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("colon at end") << "COM3:"
                                      << "COM3"
                                      << "";
        // Later positions win: a colon at 7 replaces what a colon at 5 set.
        QTest::newRow("two colons") << "COM1:2:9600"
                                    << "\\\\.\\COM1:2"
                                    << "9600";
    }
    void splitMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, device);
        QFETCH(QString, settings);
        const auto parts = SplitMode(mode.toStdString());
        QCOMPARE(QString::fromStdString(parts.device), device);
        QCOMPARE(QString::fromStdString(parts.settings), settings);
    }

    void parseLineSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("baud");
        QTest::newRow("9600 8N1") << "9600,N,8,1" << true << 9600;
        QTest::newRow("115200") << "115200,N,8,1" << true << 115200;
        QTest::newRow("lowercase parity") << "300,n,8,1" << true << 300;
        QTest::newRow("half typed rate") << "96,N,8,1" << true << 96;
        QTest::newRow("letters in the rate") << "96a0,N,8,1" << false << 0;
        QTest::newRow("empty rate") << ",N,8,1" << false << 0;
        QTest::newRow("zero rate") << "0,N,8,1" << false << 0;
        QTest::newRow("negative rate") << "-9600,N,8,1" << false << 0;
        QTest::newRow("rate too large for int") << "99999999999,N,8,1" << false << 0;
        QTest::newRow("missing field") << "9600,N,8" << false << 0;
        QTest::newRow("bad parity") << "9600,X,8,1" << false << 0;
        QTest::newRow("nine data bits") << "9600,N,9,1" << false << 0;
        QTest::newRow("three stop bits") << "9600,N,8,3" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }
    void parseLineSettings()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, baud);
        const auto s = ParseLineSettings(text.toStdString());
        QCOMPARE(s.has_value(), valid);
        if (valid) {
            QCOMPARE(s->baud, baud);
            QCOMPARE(s->parity, 'N');
            QCOMPARE(s->dataBits, 8);
            QCOMPARE(s->stopBits10, 10);
        }
    }

    void fixedRule()
    {
        const PortTable t;
        QCOMPARE(t.target("COM1").value(), std::string("/dev/ttyS0"));
        QCOMPARE(t.target("COM2").value(), std::string("/dev/ttyUSB0"));
        QCOMPARE(t.target("COM8").value(), std::string("/dev/ttyUSB6"));
        QCOMPARE(t.target("COM9").value(), std::string(PortTable::Virtual));
        QVERIFY(!t.target("COM0"));
        QVERIFY(!t.target("\\\\.\\COM10"));
        QVERIFY(!t.target(""));
    }

    void overridesFile()
    {
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "Velotrix.ports";
        std::ofstream(file) << "# my adapters\r\n"
                               "COM3=/dev/serial/by-id/usb-FTDI_A1\r\n"
                               "  com1 = Virtual  \n"
                               "\n"
                               "COM12=/dev/ttyACM0\n"
                               "nonsense\n"
                               "COM4=\n"
                               "COMX=/dev/null\n";
        PortTable t;
        t.loadOverrides(file);
        QCOMPARE(t.target("COM3").value(), std::string("/dev/serial/by-id/usb-FTDI_A1"));
        QCOMPARE(t.target("COM1").value(), std::string(PortTable::Virtual));
        QCOMPARE(t.target("\\\\.\\COM12").value(), std::string("/dev/ttyACM0"));
        // Entries the file does not name keep the fixed rule; bad lines change nothing.
        QCOMPARE(t.target("COM4").value(), std::string("/dev/ttyUSB2"));
        QCOMPARE(t.problems().size(), std::size_t {3});
        QCOMPARE(t.problems()[0].text, std::string("Velotrix.ports, Zeile 6 nicht verstanden: nonsense"));
        // Each problem goes to the item it is about; one naming no port concerns them all.
        QCOMPARE(t.problemsFor(4),
            (std::vector<std::string> {t.problems()[0].text, t.problems()[1].text, t.problems()[2].text}));
        QCOMPARE(t.problemsFor(5).size(), std::size_t {2});
    }

    // Files that are not what they seem: nothing blocks, nothing grows without end.
    void overridesFileThatIsNoPlainFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem"); // empty: none
        QTest::addColumn<QString>("com3");
        QTest::newRow("FIFO") << "fifo"
                              << "keine gewöhnliche Datei"
                              << "/dev/ttyUSB1";
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "keine gewöhnliche Datei"
                                           << "/dev/ttyUSB1";
        QTest::newRow("directory") << "dir"
                                   << "keine gewöhnliche Datei"
                                   << "/dev/ttyUSB1";
        QTest::newRow("over 64 KiB: the start is read") << "huge"
                                                        << "länger als 64 KiB"
                                                        << "/dev/a";
        QTest::newRow("endless line") << "longline"
                                      << "Zeile 2 zu lang"
                                      << "/dev/a";
    }
    void overridesFileThatIsNoPlainFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QFETCH(QString, com3);
        QTemporaryDir dir;
        const auto file = std::filesystem::path(dir.path().toStdString()) / "Velotrix.ports";
        if (kind == "huge")
            std::ofstream(file) << "COM3=/dev/a\n" << std::string(PortTable::MaxFileBytes, '#');
        else if (kind == "longline")
            std::ofstream(file) << "COM3=/dev/a\nCOM4=" << std::string(10000, 'x') << "\n";
        else
            QVERIFY(MakeSpecialFile(file, kind.toStdString()));
        PortTable t;
        t.loadOverrides(file);
        QCOMPARE(QString::fromStdString(t.target("COM3").value()), com3);
        QCOMPARE(t.problems().size(), std::size_t {1});
        QVERIFY2(QString::fromStdString(t.problems()[0].text).contains(problem), t.problems()[0].text.c_str());
        QVERIFY(t.problems()[0].text.size() < 100);
    }

    void missingOverridesFileIsNoError()
    {
        PortTable t;
        t.loadOverrides("/nonexistent/Velotrix.ports");
        QVERIFY(t.problems().empty());
        QCOMPARE(t.target("COM9").value(), std::string(PortTable::Virtual));
    }
};

QTEST_APPLESS_MAIN(TestPortNames)
#include "test_portnames.moc"
