// The station as a program without a window builds it: QCoreApplication, no widget.
#include "gdbserver/gdbtransport.h"
#include "isp/isp.h"
#include "monitor/monitorsession.h"
#include "serial/clock.h"
#include "station/station.h"
#include "tests/support/filecontents.h"
#include "tests/support/kitbench.h"
#include "upload/uploadrun.h"

#include <QCoreApplication>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// The program's own port table and line factory, COM9 on the virtual kit, on the test clock.
struct Windowless {
    // `program`: a HEX file under avr/ already in the chip, or a blank chip.
    explicit Windowless(const char* program = nullptr)
        : written(!program || WriteFlashFile(dir.path().toStdString(), AvrHex(program)))
        , station([this] {
            StationSetup setup;
            setup.clock = std::make_unique<TestClock>();
            setup.dir = dir.path().toStdString();
            return setup;
        }())
    {
    }
    TestClock& clock() { return static_cast<TestClock&>(station.clock()); }
    QString readFor(double ms)
    {
        QString text;
        for (double t = 0; t < ms; t += 10) {
            clock().advance(10);
            while (station.com().portPendingInput() > 0)
                text += QChar(station.com().portReadByte());
        }
        return text;
    }

    QTemporaryDir dir;
    bool written;
    Station station;
};

} // namespace

class TestStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "Load Hex" as the program does it, through the port routines on COM9, and the chip's
    // greeting back on the same port.
    void uploadsAndHearsTheProgramWithoutAWindow()
    {
        QVERIFY(!qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
        Windowless w;
        Rscom& com = w.station.com();
        QCOMPARE(com.portOpen("COM9:9600,N,8,1"), 1);
        com.clockStart();
        Isp isp(com);
        UploadRun run(com, isp, w.station.gate());
        QString status;
        run.hooks.chooseFile = [](const QString&) { return std::optional<QString>(AvrHex("kitdemo/hallo")); };
        run.hooks.showStatus = [&status](const QString& s) { status = s; };
        run.loadHex();
        QCOMPARE(status, UploadStatus::Ok);
        QVERIFY(!w.station.chip().flashBlank());
        QVERIFY(w.readFor(1200).contains(QStringLiteral("Hallo vom ATtiny85")));
    }

    // The poti demo on the virtual kit: the monitor cuts its output into time-stamped lines,
    // the plotter gets two curves that follow the potentiometer, the recording every line.
    void potiDemoFeedsMonitorPlotterAndRecording()
    {
        Windowless w("kitdemo/poti");
        QVERIFY(w.written);
        Rscom& com = w.station.com();
        QVERIFY(com.portOpen("COM9:9600,N,8,1"));
        monitor::MonitorSession session(com);
        const auto log = std::filesystem::path(w.dir.filePath("log.txt").toStdString());
        QVERIFY(session.recording.start(log, w.clock().now()));
        auto run = [&](double ms) {
            for (double t = 0; t < ms; t += 10) {
                w.clock().advance(10);
                session.drainPort();
                session.tick();
            }
        };
        w.station.chip().board().setPotManual(1.0);
        run(1000);
        w.station.chip().board().setPotManual(4.0);
        run(1000);
        session.recording.stop();

        const auto& series = session.plot.series();
        QCOMPARE(series.size(), std::size_t(2));
        QCOMPARE(series[0].name, std::string("poti"));
        QCOMPARE(series[1].name, std::string("rc"));
        const auto& poti = series[0].points;
        QVERIFY2(poti.size() >= 18 && poti.size() <= 21, qPrintable(QString::number(poti.size())));
        // 1 V and 4 V of 5 V in ten bits, once the program saw the new position.
        QVERIFY(std::abs(poti[poti.size() / 2 - 2].value - 205) <= 3);
        QVERIFY(std::abs(poti.back().value - 819) <= 3);
        QCOMPARE(session.plot.skipped(), std::uint64_t(0));
        // A line every tenth of a second, as the bytes are taken every 10 ms.
        const auto& ring = session.ring;
        const double gap = ring.at(ring.size() - 1).sincePrevious;
        QVERIFY2(std::abs(gap - 100) <= 12, qPrintable(QString::number(gap)));
        const std::string file = korvalin::test::FileContents(log);
        QCOMPARE(static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')), ring.size());
    }

    // The recording goes on with nothing but the station: the greeting's edges on PB1.
    void recordsWithoutAWindow()
    {
        Windowless w("kitdemo/hallo");
        QVERIFY(w.written);
        logic::Recorder& recorder = w.station.recorder();
        recorder.start();
        for (int i = 0; i < 120; ++i) {
            w.clock().advance(10);
            w.station.kit().catchUp();
        }
        recorder.poll();
        std::size_t pb1 = 0;
        const auto& c = recorder.capture();
        for (std::size_t i = 0; i < c.size(); ++i)
            pb1 += c.lane(i) == 1;
        QVERIFY2(pb1 > 100, qPrintable(QString::number(pb1)));
    }

    // avr-gdb's server comes from the station too; a port that is taken is refused with a
    // reason and leaves it off.
    void servesTheDebuggerWithoutAWindow()
    {
        Windowless w;
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        QString error;
        QVERIFY(!w.station.startGdb(other.serverPort(), &error));
        QVERIFY(error.startsWith(QStringLiteral("Port %1 ist belegt").arg(other.serverPort())));
        QVERIFY(!w.station.gdb().listening());
        QVERIFY(w.station.startGdb(0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(w.station.gdb().port()));
        QVERIFY(client.waitForConnected());
        client.write("+"); // a debugger's first byte: only then is the chip halted
        QTRY_VERIFY(w.station.chip().debugHalted());
        w.station.gdb().stop();
        QVERIFY(!w.station.chip().debugAttached());
    }
};

QTEST_GUILESS_MAIN(TestStation)
#include "test_station.moc"
