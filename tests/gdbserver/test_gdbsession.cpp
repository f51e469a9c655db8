// Real avr-gdb in batch mode against the virtual kit's chip, over loopback: the session a
// learner has, from the first breakpoint to detaching. The kit runs on the test clock, which
// moves only while the chip runs for the debugger.

#include "gdbserver/gdbtransport.h"
#include "tests/support/kitbench.h"
#include "tests/support/oracle.h"
#include "virtualkit/gdbtarget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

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
        target = std::make_unique<KitGdbTarget>(kit, DebugPort(*chip));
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
    // A debugger's connection with its first byte: the session is under way.
    bool takeChip(QTcpSocket& socket)
    {
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(server->port()));
        socket.write("+");
        return runUntil([&] { return server->clientConnected(); }, 5000);
    }
    // Writes `bytes` and runs until a whole packet came back or the connection ended.
    QByteArray ask(QTcpSocket& socket, const QByteArray& bytes)
    {
        socket.write(bytes);
        QByteArray reply;
        runUntil(
            [&] {
                reply += socket.readAll();
                const auto hash = reply.indexOf('#');
                return (hash >= 0 && reply.size() >= hash + 3) || socket.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        return reply;
    }
};

// avr-gdb and the ELF file of `program`, which a test with avr-gdb needs.
bool HaveAvrGdb(const char* program)
{
    return QFileInfo(QStringLiteral(AVR_GDB)).isExecutable() && QFile::exists(AvrElf(program));
}

// avr-gdb in batch mode on `script`, with `program`'s symbols, while the rig runs; `watch`
// sees the output so far at every turn. False when it did not end.
bool RunAvrGdb(Rig& rig, const QString& script, const char* program, QByteArray& log,
    const std::function<void(QProcess&, const QByteArray&)>& watch = {})
{
    QFile scriptFile(rig.dir.filePath(QStringLiteral("session.gdb")));
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(script.toUtf8()) < 0)
        return false;
    scriptFile.close();
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral(AVR_GDB),
        {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-x"), scriptFile.fileName(),
            AvrElf(program)});
    if (!gdb.waitForStarted())
        return false;
    const bool finished = rig.runUntil([&] {
        log += gdb.readAll();
        if (watch)
            watch(gdb, log);
        return gdb.state() == QProcess::NotRunning;
    });
    log += gdb.readAll();
    if (qEnvironmentVariableIsSet("KORVALIN_GDB_LOG"))
        qInfo().noquote() << log;
    return finished;
}

} // namespace

class TestGdbSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void avrGdbDebugsTheKitProgram();
    void secondClientIsRefusedAndFirstKeepsItsSession();
    void secondAvrGdbIsToldWhy();
    void avrGdbInAnInterruptAndOverALongDelay();
    void connectionsThatAreNoDebuggerAreClosed();
    void quickReconnectGetsTheChip();
    void clientThatDoesNotReadIsNotServedWithoutBound();
    void haltedChipLosesWhatThePcSends();
    void resetUnderTheDebuggerIsReported();
    void loadKeepsTheEepromItWrote_data();
    void loadKeepsTheEepromItWrote();
    void restartIsToldOnceItIsDone_data();
    void restartIsToldOnceItIsDone();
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
        target = std::make_unique<KitGdbTarget>(kit, DebugPort(*chip));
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
    QVERIFY(!d.chip->debugHalted()); // a connection alone is no debugger yet
    d.session->received("+");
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

// gdb's load writes the .eeprom section with M at 0x810000, before the flash packets or after
// them; the flash programming's erase (EESAVE unprogrammed) must not undo it. Written before
// the chip last ran, the bytes are old content, which the erase clears.
void TestGdbSession::loadKeepsTheEepromItWrote_data()
{
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<bool>("kept");
    const QString eeprom = QStringLiteral("M810000,4:11223344");
    const QString erase = QStringLiteral("vFlashErase:0,2000");
    const QString write = QStringLiteral("vFlashWrite:0:"); // rjmp .-2 follows
    const QString done = QStringLiteral("vFlashDone");
    QTest::newRow("eeprom first") << QStringList {eeprom, erase, write, done} << true;
    QTest::newRow("eeprom between erase and done") << QStringList {erase, eeprom, write, done} << true;
    QTest::newRow("eeprom after done") << QStringList {erase, write, done, eeprom} << true;
    QTest::newRow("eeprom before a run") << QStringList {eeprom, QStringLiteral("c"), QStringLiteral("Ctrl-C"), erase,
        write, done} << false;
}

void TestGdbSession::loadKeepsTheEepromItWrote()
{
    QFETCH(QStringList, packets);
    QFETCH(bool, kept);
    Direct d("gdbdemo/counter");
    QVERIFY(d.chip->fuses().high & 0x08); // EESAVE unprogrammed: programming erases the EEPROM
    d.session->connected();
    for (const QString& p : packets) {
        std::string payload = p.toStdString();
        if (payload == "Ctrl-C") {
            d.idle(5);
            d.session->received("\x03");
            continue;
        }
        if (payload.starts_with("vFlashWrite"))
            payload += "\xff\xcf";
        d.session->received(gdb::Frame(payload));
    }
    const auto& e = d.chip->eeprom();
    const std::vector<std::uint8_t> first(e.begin(), e.begin() + 5);
    const std::vector<std::uint8_t> expected
        = kept ? std::vector<std::uint8_t> {0x11, 0x22, 0x33, 0x44, 0xFF} : std::vector<std::uint8_t>(5, 0xFF);
    QCOMPARE(first, expected);
    QCOMPARE(d.chip->flash()[0], std::uint8_t {0xFF});
    QCOMPARE(d.chip->flash()[1], std::uint8_t {0xCF});
}

namespace {

std::string Notice(std::string_view text)
{
    std::string hex = "O";
    for (unsigned char c : text) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return gdb::Frame(hex);
}

} // namespace

// The chip reset under the debugger: by the kit's button, told at once, or by an upload,
// whose first RESET pulse comes before any page is written, told when the cycle is over; a
// chip halted meanwhile tells it at the next resume, which stops at the reset vector.
void TestGdbSession::restartIsToldOnceItIsDone_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("notice");
    const QString programmed = QStringLiteral("Der Chip wurde neu programmiert und startet von vorn.\n");
    const QString reset = QStringLiteral("Der Chip wurde zurückgesetzt und startet von vorn.\n");
    QTest::newRow("button while running") << true << false << reset;
    QTest::newRow("upload while running") << true << true << programmed;
    QTest::newRow("button while halted")
        << false << false
        << QStringLiteral("Der Chip wurde zurückgesetzt, während er angehalten war, und startet von vorn.\n");
    QTest::newRow("upload while halted")
        << false << true
        << QStringLiteral("Der Chip wurde neu programmiert, während er angehalten war, und startet von vorn.\n");
}

void TestGdbSession::restartIsToldOnceItIsDone()
{
    QFETCH(bool, running);
    QFETCH(bool, upload);
    QFETCH(QString, notice);
    QTemporaryDir dir;
    QVERIFY(test::WriteFlashFile(dir.path().toStdString(), test::AvrHex("gdbdemo/counter")));
    test::KitBench b(dir.path().toStdString());
    b.clock.advance(100);
    b.kit.catchUp();
    KitGdbTarget& target = b.station.gdbTarget();
    gdb::Session session(target);
    std::string out;
    session.send = [&](std::string_view bytes) { out += bytes; };
    target.onStop = [&](const gdb::StopEvent& e) { session.stopped(e); };
    session.connected();
    session.received("+"); // a debugger's first byte halts the chip
    if (running) {
        session.received(gdb::Frame("c"));
        b.clock.advance(5);
        b.kit.catchUp();
    }
    out.clear();
    if (upload) {
        const CycleGate::Cycle cycle(b.station.gate());
        QVERIFY(b.enable());
        QVERIFY(out.empty()); // RESET pulsed, nothing written yet
        b.isp.chipErase();
        b.clock.advance(10);
        b.isp.loadPageWord(0, 0xFF, 0xCF);
        b.isp.writePage(0);
        b.clock.advance(5);
        b.isp.leaveProgramming(false);
        b.kit.catchUp();
        QVERIFY(out.empty()); // the cycle still holds the lines
    } else {
        b.kit.setResetButton(true);
        b.clock.advance(5);
        b.kit.catchUp();
        b.kit.setResetButton(false);
    }
    b.kit.catchUp();
    if (!running) {
        QCOMPARE(out, std::string()); // halted, gdb waits for nothing
        session.received(gdb::Frame("c"));
    }
    const std::string told = Notice(notice.toStdString());
    QVERIFY2(out.find(told) != std::string::npos, out.c_str());
    QVERIFY(out.find(gdb::Frame("T05"), out.find(told)) != std::string::npos);
    QVERIFY(!session.running());
    QVERIFY(b.chip->debugHalted());
    QCOMPARE(target.registers().pc, 0u);
    if (upload)
        QCOMPARE(b.chip->flash()[1], std::uint8_t {0xCF});
}

void TestGdbSession::avrGdbDebugsTheKitProgram()
{
    if (!HaveAvrGdb("gdbdemo/counter"))
        KORVALIN_ORACLE_MISSING("avr-gdb or the debug program (avr-gcc) is not there");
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
monitor help
monitor explode
reset
print $pc
detach
)")
                               .arg(rig.server->port())
                               .arg(AvrElf("kitdemo/hallo"))
                               .arg(QStringLiteral(KORVALIN_KIT_GDB));
    QByteArray log;
    bool interrupted = false;
    const bool finished = RunAvrGdb(rig, script, "gdbdemo/counter", log, [&](QProcess& gdb, const QByteArray& sofar) {
        // The loop without breakpoints or watchpoints is stopped as by Ctrl-C.
        if (!interrupted && rig.server->session().running() && !rig.server->session().pointsSet()
            && sofar.contains("LOOP")) {
            interrupted = true;
            ::kill(static_cast<pid_t>(gdb.processId()), SIGINT);
        }
    });
    QVERIFY2(finished, log.constData());
    const QString out = QString::fromUtf8(log);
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
    // monitor: its help, a command it does not know; no protocol error.
    QVERIFY(expect(R"(Befehle des virtuellen Kits:\n.*monitor help.*\n.*monitor reset)"));
    QVERIFY(expect(R"(Unbekannter Befehl\. "monitor help" zeigt die bekannten\.)"));
    QVERIFY(!out.contains(QStringLiteral("Protocol error")));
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
    QVERIFY(rig.takeChip(first));
    QVERIFY(rig.chip->debugHalted());
    // A second debugger's requests are answered with the reason, and the connection stays
    // until it leaves: no reset that would hide the reason.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    const QByteArray refusal = rig.ask(second, "+" + QByteArray(gdb::Frame("qSupported:swbreak+").c_str()));
    QCOMPARE(refusal, QByteArray("+$E.Ein anderer Debugger ist schon mit dem Chip verbunden.#") + refusal.right(2));
    QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
    second.disconnectFromHost();
    // The first session goes on.
    const QByteArray reply = rig.ask(first, gdb::Frame("qAttached").c_str());
    QCOMPARE(reply, QByteArray("+") + gdb::Frame("1").c_str());
    QVERIFY(rig.chip->debugHalted());
    // Its end, even in the middle of a packet, lets the chip run.
    first.write("$m0,");
    first.disconnectFromHost();
    QVERIFY(rig.runUntil([&] { return !rig.server->clientConnected(); }, 5000));
    QVERIFY(!rig.chip->debugHalted());
    QVERIFY(!rig.chip->debugAttached());
}

void TestGdbSession::avrGdbInAnInterruptAndOverALongDelay()
{
    if (!HaveAvrGdb("gdbdemo/isr"))
        KORVALIN_ORACLE_MISSING("avr-gdb or the debug program (avr-gcc) is not there");
    Rig rig("gdbdemo/isr");
    QVERIFY(rig.ready);
    // next over _delay_ms(100) with gdb's packets logged; then in the interrupt, the
    // backtrace ends at the top of the stack instead of at a made-up caller, and finish,
    // which has nowhere to return to, says so instead of running on (its error ends gdb).
    const QString script = QStringLiteral(R"(set pagination off
set confirm off
target remote :%1
break isr.c:22
continue
next
echo NEXT\n
set debug remote 1
next
set debug remote 0
echo NEXT DONE\n
delete
break __vector_5
continue
bt
finish
)")
                               .arg(rig.server->port());
    QByteArray log;
    QVERIFY2(RunAvrGdb(rig, script, "gdbdemo/isr", log), log.right(4000).constData());
    const QString out = QString::fromUtf8(log);
    QVERIFY2(
        out.contains(QRegularExpression(QStringLiteral(
            R"(\n#0  __vector_5 \(\) at .*isr\.c:12\nBacktrace stopped: Cannot access memory at address 0x8002)"))),
        qPrintable(out.right(3000)));
    QVERIFY2(!out.contains(QStringLiteral("0x00000000 in ?? ()")), qPrintable(out.right(3000)));
    QVERIFY2(
        out.contains(QStringLiteral("\"finish\" not meaningful in the outermost frame.")), qPrintable(out.right(3000)));
    // The delay is stepped over here, in a few exchanges rather than one per instruction.
    const QString next = out.section(QStringLiteral("NEXT\n"), 1).section(QStringLiteral("NEXT DONE"), 0, 0);
    const qsizetype rangeSteps = next.count(QStringLiteral("Sending packet: $vCont;r"));
    const qsizetype singleSteps = next.count(QStringLiteral("Sending packet: $vCont;s"));
    QVERIFY2(rangeSteps >= 1 && rangeSteps + singleSteps < 20, qPrintable(next.right(3000)));
    QVERIFY2(
        next.contains(QRegularExpression(QStringLiteral(R"(\n22\s+seen = overflows;)"))), qPrintable(next.right(3000)));
}

void TestGdbSession::secondAvrGdbIsToldWhy()
{
    const QString gdbPath = QStringLiteral(AVR_GDB);
    if (!QFileInfo(gdbPath).isExecutable())
        KORVALIN_ORACLE_MISSING("avr-gdb is not there");
    Rig rig("gdbdemo/counter");
    QVERIFY(rig.ready);
    QTcpSocket first;
    QVERIFY(rig.takeChip(first));
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(gdbPath,
        {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
            QStringLiteral("target remote :%1").arg(rig.server->port())});
    QVERIFY(gdb.waitForStarted());
    QByteArray log;
    QVERIFY(rig.runUntil([&] {
        log += gdb.readAll();
        return gdb.state() == QProcess::NotRunning;
    }));
    log += gdb.readAll();
    QVERIFY2(log.contains("Ein anderer Debugger ist schon mit dem Chip verbunden."), log.constData());
    QVERIFY2(!log.contains("reset by peer"), log.constData());
    QVERIFY(rig.chip->debugHalted());
}

void TestGdbSession::connectionsThatAreNoDebuggerAreClosed()
{
    // A web page's fetch() reaches 127.0.0.1 too: an HTTP POST with a new program in its body.
    Rig rig("gdbdemo/counter");
    QVERIFY(rig.ready);
    const auto flash = rig.chip->flash();
    QTcpSocket web;
    web.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    std::string body = gdb::Frame("vFlashErase:0,2000");
    body += gdb::Frame("vFlashWrite:0:" + std::string(64, 'U'));
    body += gdb::Frame("vFlashDone");
    web.write(QByteArray("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: ")
        + QByteArray::number(static_cast<int>(body.size())) + "\r\n\r\n" + body.c_str());
    QVERIFY(rig.runUntil([&] { return web.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QVERIFY(!rig.server->clientConnected());
    QVERIFY(!rig.chip->debugAttached());
    QVERIFY(rig.chip->flash() == flash);
    // A connection that says nothing holds no place: a debugger after it gets the chip.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    QVERIFY(rig.runUntil([&] { return silent.state() == QAbstractSocket::ConnectedState; }, 5000));
    QTcpSocket debugger;
    debugger.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    const QByteArray reply = rig.ask(debugger, gdb::Frame("qAttached").c_str());
    QCOMPARE(reply, QByteArray("+") + gdb::Frame("1").c_str());
}

void TestGdbSession::quickReconnectGetsTheChip()
{
    // A debugger started again right after the last one closed, or detached: its connection
    // can come before the event loop has seen the close.
    Rig rig("gdbdemo/counter");
    QVERIFY(rig.ready);
    for (int round = 0; round < 40; ++round) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
        QVERIFY(client.waitForConnected(5000));
        const QByteArray reply = rig.ask(client, "+" + QByteArray(gdb::Frame("qAttached").c_str()));
        QVERIFY2(reply == QByteArray("+") + gdb::Frame("1").c_str(), reply.constData());
        if (round % 2) {
            QCOMPARE(rig.ask(client, "+" + QByteArray(gdb::Frame("D").c_str())), QByteArray("+$OK#9a"));
        } else {
            client.write("+");
            client.flush();
        }
        client.abort();
    }
}

void TestGdbSession::clientThatDoesNotReadIsNotServedWithoutBound()
{
    // Requests without end, none of the replies read: the replies waiting for it stay below
    // the bound, the requests wait in the connection, and none is lost once it reads.
    Rig rig("gdbdemo/counter");
    QVERIFY(rig.ready);
    QTcpSocket client;
    client.setReadBufferSize(4096); // the client's own buffer takes no more than that
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(rig.server->port()));
    QVERIFY(client.waitForConnected(5000));
    constexpr int Requests = 5000;
    const QByteArray request = gdb::Frame("m800000,260").c_str(); // the whole data space
    client.write("+");
    client.write(gdb::Frame("QStartNoAckMode").c_str());
    for (int i = 0; i < Requests; ++i)
        client.write(request);
    qint64 mostQueued = 0;
    qint64 queuedBefore = -1;
    int still = 0;
    // Until the replies waiting for the client stay the same over many turns of the event
    // loop: the system's buffers are full, and the server has stopped.
    for (int turn = 0; turn < 1000000 && still < 200; ++turn) {
        QCoreApplication::processEvents();
        const qint64 queued = rig.server->queuedReplyBytes();
        mostQueued = std::max(mostQueued, queued);
        still = queued > 0 && queued == queuedBefore ? still + 1 : 0;
        queuedBefore = queued;
    }
    QCOMPARE(still, 200);
    QVERIFY2(mostQueued <= 2 * GdbServer::MaxQueuedReplies, QByteArray::number(mostQueued).constData());
    // The client reads: every request is answered.
    client.setReadBufferSize(0);
    int replies = 0;
    QByteArray pending;
    QVERIFY(rig.runUntil(
        [&] {
            pending += client.readAll();
            replies += static_cast<int>(pending.count('#'));
            pending = pending.mid(pending.lastIndexOf('#') + 1);
            return replies >= Requests + 1;
        },
        60000));
    QCOMPARE(replies, Requests + 1);
}

QTEST_GUILESS_MAIN(TestGdbSession)
#include "test_gdbsession.moc"
