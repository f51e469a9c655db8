// Real avr-gdb in batch mode against the virtual kit's chip, over loopback: the session a
// learner has, from the first breakpoint to detaching. The kit runs on the test clock, which
// moves only while the chip runs for the debugger.

#include "gdbserver/gdbtransport.h"
#include "tests/support/kitbench.h"
#include "virtualkit/gdbtarget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace korvalin;

namespace {

QString AvrElf(const char* name)
{
    return QStringLiteral(KORVALIN_AVR_BUILD_DIR "/%1.elf").arg(QLatin1String(name));
}

// The kit with the counter program in its chip and the server on a free port.
struct Rig {
    QTemporaryDir dir;
    TestClock clock;
    VirtualKit kit {clock};
    std::unique_ptr<VirtualChip> chip;
    std::unique_ptr<KitGdbTarget> target;
    std::unique_ptr<GdbServer> server;
    bool ready = false;

    explicit Rig(const char* program)
    {
        if (!test::WriteFlashFile(dir.path().toStdString(), test::AvrHex(program)))
            return;
        chip = std::make_unique<VirtualChip>(dir.path().toStdString(), kit.pins());
        kit.attach(chip.get());
        clock.advance(100); // past the start-up time
        kit.catchUp();
        target = std::make_unique<KitGdbTarget>(kit, *chip);
        server = std::make_unique<GdbServer>(*target);
        ready = server->start(0);
    }
    // Runs the chip on the test clock while the debugger lets it, until `done`; a running
    // chip advances 1 ms of kit time per turn of the event loop.
    template<typename Done> bool runUntil(Done done, int realMsLimit = 60000)
    {
        QElapsedTimer real;
        real.start();
        while (!done()) {
            if (real.elapsed() > realMsLimit)
                return false;
            if (server->session().running()) {
                clock.advance(1.0);
                kit.catchUp();
                QCoreApplication::processEvents();
            } else {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            }
        }
        return true;
    }
};

} // namespace

class TestGdbSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void avrGdbDebugsTheKitProgram();
    void secondClientIsRefusedAndFirstKeepsItsSession();
    void haltedChipLosesWhatThePcSends();
    void resetUnderTheDebuggerIsReported();
};

namespace {

// The protocol straight on the kit's chip, without a socket.
struct Direct {
    QTemporaryDir dir;
    TestClock clock;
    VirtualKit kit {clock};
    std::unique_ptr<VirtualChip> chip;
    std::unique_ptr<KitGdbTarget> target;
    std::unique_ptr<gdb::Session> session;
    std::string out;
    explicit Direct(const char* program)
    {
        test::WriteFlashFile(dir.path().toStdString(), test::AvrHex(program));
        chip = std::make_unique<VirtualChip>(dir.path().toStdString(), kit.pins());
        kit.attach(chip.get());
        kit.configure({9600, 'N', 8, 10});
        idle(100);
        target = std::make_unique<KitGdbTarget>(kit, *chip);
        session = std::make_unique<gdb::Session>(*target);
        session->send = [this](std::string_view b) { out += b; };
        target->onStop = [this](const gdb::StopEvent& e) { session->stopped(e); };
    }
    void idle(double ms)
    {
        clock.advance(ms);
        kit.catchUp();
    }
    QByteArray received(double ms)
    {
        QByteArray text;
        const double end = clock.now() + ms;
        while (clock.now() < end) {
            const int b = kit.hostRead(end - clock.now());
            if (b >= 0)
                text += static_cast<char>(b);
        }
        return text;
    }
};

} // namespace

void TestGdbSession::haltedChipLosesWhatThePcSends()
{
    Direct d("kitdemo/echo");
    QCOMPARE(d.received(0), QByteArray());
    d.session->connected();
    QVERIFY(d.chip->debugHalted());
    for (char c : std::string("lost"))
        d.kit.hostWrite(static_cast<std::uint8_t>(c));
    QCOMPARE(d.received(50), QByteArray()); // halted: nothing comes back
    d.session->received(gdb::Frame("c"));
    QVERIFY(!d.chip->debugHalted());
    QCOMPARE(d.received(50), QByteArray());
    // The echo program answers one byte before it takes the next.
    QByteArray echoed;
    for (char c : std::string("echo")) {
        d.kit.hostWrite(static_cast<std::uint8_t>(c));
        echoed += d.received(5);
    }
    QCOMPARE(echoed, QByteArray("echo"));
}

void TestGdbSession::resetUnderTheDebuggerIsReported()
{
    Direct d("gdbdemo/counter");
    d.session->connected();
    d.session->received(gdb::Frame("c"));
    d.idle(5);
    d.out.clear();
    // RESET low as a programming cycle begins, high when it ends: the chip halts before its
    // first instruction and gdb hears why.
    d.kit.setDtr(true);
    d.idle(30);
    QVERIFY(!d.chip->debugHalted());
    QVERIFY(d.out.empty());
    d.kit.setDtr(false);
    QVERIFY(d.chip->debugHalted());
    QVERIFY(d.out.find("$O") != std::string::npos);
    QVERIFY(d.out.find(gdb::Frame("T05")) != std::string::npos);
    QCOMPARE(d.target->registers().pc, 0u);
    // Halted by gdb, the chip is let out of the halt for the programming cycle.
    d.kit.setDtr(true);
    QVERIFY(!d.chip->debugHalted());
    d.kit.setDtr(false);
    QVERIFY(d.chip->debugHalted());
}

void TestGdbSession::avrGdbDebugsTheKitProgram()
{
    const QString gdbPath = QStringLiteral(AVR_GDB);
    if (gdbPath.isEmpty() || !QFile::exists(AvrElf("gdbdemo/counter")))
        QSKIP("avr-gdb or the debug program is not there");
    Rig rig("gdbdemo/counter");
    QVERIFY(rig.ready);
    rig.kit.configure({9600, 'N', 8, 10});

    const QString script = QStringLiteral(R"(set pagination off
set confirm off
source %3
target remote :%1
break step_count
continue
print by
print ticks
finish
next
next
next
next
next
step
delete
watch ticks
continue
delete
watch *(unsigned char *)0x38
continue
delete
echo LOOP\n
continue
file %2
load
break tx_byte
continue
reset
print $pc
detach
)")
                               .arg(rig.server->port())
                               .arg(AvrElf("kitdemo/hallo"))
                               .arg(QStringLiteral(KORVALIN_KIT_GDB));
    QFile scriptFile(rig.dir.filePath(QStringLiteral("session.gdb")));
    QVERIFY(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write(script.toUtf8());
    scriptFile.close();

    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(gdbPath,
        {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-x"), scriptFile.fileName(),
            AvrElf("gdbdemo/counter")});
    QVERIFY(gdb.waitForStarted());
    QByteArray log;
    bool interrupted = false;
    const bool finished = rig.runUntil([&] {
        log += gdb.readAll();
        // The loop without breakpoints or watchpoints is stopped as by Ctrl-C.
        if (!interrupted && rig.server->session().running() && !rig.server->session().pointsSet()
            && log.contains("LOOP")) {
            interrupted = true;
            ::kill(static_cast<pid_t>(gdb.processId()), SIGINT);
        }
        return gdb.state() == QProcess::NotRunning;
    });
    log += gdb.readAll();
    QVERIFY2(finished, log.constData());
    const QString out = QString::fromUtf8(log);
    if (qEnvironmentVariableIsSet("KORVALIN_GDB_LOG"))
        qInfo().noquote() << out;
    auto expect = [&](const char* pattern) {
        if (QRegularExpression(QString::fromUtf8(pattern)).match(out).hasMatch())
            return true;
        qWarning().noquote() << "missing" << pattern << "in:\n" << out;
        return false;
    };
    // The first number a pattern captures, -1 when it does not match.
    auto number = [&](const char* pattern) {
        const auto m = QRegularExpression(QString::fromUtf8(pattern)).match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // A function's breakpoint, a local and a global (the chip ran before gdb came).
    QVERIFY(expect(R"(Breakpoint 1, step_count \(by=2 '\\002'\) at .*counter\.c:12\n)"));
    QVERIFY(expect(R"(\$1 = 2 '\\002')"));
    const int ticks = number(R"(\$2 = (\d+) )");
    QVERIFY(ticks >= 0);
    // finish, next through main, step into the function.
    QCOMPARE(number(R"(Value returned is \$3 = (\d+) )"), (ticks + 2) & 0xFF);
    QVERIFY(expect(R"(\n28\s+PORTB \^= _BV\(PB0\);\n.*\n29\s+total \+= now;\n30\s+say\("Zaehler"\);\n)"));
    QVERIFY(expect(R"(\n27\s+uint8_t now = step_count\(2\);\n\nBreakpoint 1, step_count \(by=2 '\\002'\))"));
    QVERIFY(expect(R"(\n12\s+uint8_t next = ticks \+ by;\n13\s+ticks = next;\n)"));
    // Watchpoints on a global and on PORTB, an I/O register: the write is caught.
    QCOMPARE(number(R"(Hardware watchpoint 2: ticks\s+Old value = (\d+) )"), (ticks + 2) & 0xFF);
    QCOMPARE(number(R"(Hardware watchpoint 2: ticks\s+Old value = \d+ .*\s+New value = (\d+) )"), (ticks + 4) & 0xFF);
    const int portb = number(R"(Hardware watchpoint 3: \*\(unsigned char \*\)0x38\s+Old value = (\d+) )");
    QVERIFY(portb >= 0);
    QCOMPARE(number(R"(Hardware watchpoint 3: .*\s+Old value = \d+ .*\s+New value = (\d+) )"), portb ^ 1);
    QVERIFY(expect(R"(New value = \d+ .*\nmain \(\) at .*counter\.c:29\n)"));
    // The loop interrupted.
    QVERIFY(interrupted);
    QVERIFY(expect(R"(LOOP\s+Program received signal SIGINT, Interrupt\.)"));
    // Another program loaded and running.
    QVERIFY(expect(R"(Start address 0x0+, load size \d+)"));
    QVERIFY(expect(R"(Breakpoint 4, tx_byte \(\) at .*softuart\.S:\d+\n)"));
    // The kit's reset command: the chip reset, and gdb shows where it now stands.
    QVERIFY(expect(R"(Chip zurückgesetzt)"));
    QVERIFY(expect(R"(\n#0  0x00000000 in __vectors \(\))"));
    QVERIFY(expect(R"(\$4 = \(void \(\*\)\(\)\) 0x0 <__vectors>)"));
    QVERIFY(expect(R"(\[Inferior 1 \(Remote target\) detached\])"));

    // The chip runs on without the debugger: the loaded program greets the serial line.
    QVERIFY(!rig.chip->debugAttached());
    QByteArray text;
    for (int i = 0; i < 200 && !text.contains("Hallo vom ATtiny85"); ++i) {
        const int b = rig.kit.hostRead(20);
        if (b >= 0)
            text += static_cast<char>(b);
    }
    QVERIFY2(text.contains("Hallo vom ATtiny85"), text.constData());
    // The flash file holds the loaded program, as after an upload.
    QFile flashFile(rig.dir.filePath(QString::fromLatin1(VirtualChip::FlashFileName)));
    QVERIFY(flashFile.open(QIODevice::ReadOnly));
    const QByteArray flash = flashFile.readAll();
    QCOMPARE(flash, QByteArray(reinterpret_cast<const char*>(rig.chip->flash().data()), VirtualChip::FlashBytes));
}

void TestGdbSession::secondClientIsRefusedAndFirstKeepsItsSession()
{
    Rig rig("gdbdemo/counter");
    QVERIFY(rig.ready);
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    QVERIFY(rig.runUntil([&] { return rig.server->clientConnected(); }, 5000));
    QVERIFY(rig.chip->debugHalted());
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    QByteArray refusal;
    QVERIFY(rig.runUntil(
        [&] {
            refusal += second.readAll();
            return second.state() == QAbstractSocket::UnconnectedState;
        },
        5000));
    QVERIFY(refusal.startsWith("$E.Ein anderer Debugger"));
    // The first session goes on.
    first.write(gdb::Frame("qAttached").c_str());
    QByteArray reply;
    QVERIFY(rig.runUntil(
        [&] {
            reply += first.readAll();
            return reply.contains('#');
        },
        5000));
    QCOMPARE(reply, QByteArray("+") + gdb::Frame("1").c_str());
    QVERIFY(rig.chip->debugHalted());
    // Its end, even in the middle of a packet, lets the chip run.
    first.write("$m0,");
    first.disconnectFromHost();
    QVERIFY(rig.runUntil([&] { return !rig.server->clientConnected(); }, 5000));
    QVERIFY(!rig.chip->debugHalted());
    QVERIFY(!rig.chip->debugAttached());
}

QTEST_GUILESS_MAIN(TestGdbSession)
#include "test_gdbsession.moc"
