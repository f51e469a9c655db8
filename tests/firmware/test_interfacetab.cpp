/*
 * Tests the Interface tab's logic and its widget panel over a recording serial port on a test
 * clock. Each test builds a Fixture: the tab on a MonitorLink over an Rscom opened at 9600 baud.
 * The port's log and the clock are reset, so only the action under test is recorded. Register
 * boxes send DDRB/PORTB pairs, the PWM bar sends a level, and a poll sends three requests whose
 * replies the fixture feeds back through answer. The tests compare the bytes written, their timing
 * and the texts shown.
 */
#include "firmware/interfacepanel.h"
#include "firmware/interfacetab.h"
#include "firmware/monitorlink.h"
#include "serial/rscom.h"
#include "tests/firmware/linetrace.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace korvalin;
using namespace korvalin::test;

using Box = InterfaceTab::Box;
using Boxes = QList<int>;
using Replies = std::map<int, int>;

namespace {

// Members are built in declaration order, so clock, port, com and link all exist before tab takes
// the link.
struct Fixture {
    explicit Fixture(QLocale locale = QLocale(QLocale::English))
        : tab(link, std::move(locale))
    {
        // Opening the port writes to the log, so the log is cleared and the clock restarted
        // afterwards, leaving tests to start at zero.
        com.portOpen("COM1:9600,N,8,1");
        port.clearLog();
        clock.clockStart();
    }
    // Puts the tab into a starting state through ordinary clicks, then forgets their bytes and
    // time so a test sees only its own step.
    void check(const Boxes& boxes)
    {
        for (int b : boxes)
            tab.setChecked(static_cast<Box>(b), true);
        // Without this reset, the writes made by each setChecked above would show up in the
        // expected byte lists.
        port.clearLog();
        clock.clockStart();
    }
    // Replies maps a written request byte to the byte the port then makes readable; requests not
    // in the map get nothing, so their reads come back empty.
    void answer(Replies replies)
    {
        // The map is captured by value, so the callback stays valid after the caller's map is
        // gone.
        port.onWrite = [this, replies](std::uint8_t b) {
            if (auto it = replies.find(b); it != replies.end())
                port.rx.push_back(it->second);
        };
    }
    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    MonitorLink link {com};
    InterfaceTab tab;
};

} // namespace

class TestInterfaceTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Both the tab's volts text and the panel depend on the decimal separator; the panel gets no
    // locale of its own, so it uses this default.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English)); }

    void boxSendsBothRegistersItsOwnFirst_data()
    {
        QTest::addColumn<Boxes>("checked");
        QTest::addColumn<int>("box");
        QTest::addColumn<bool>("on");
        QTest::addColumn<std::vector<int>>("bytes");
        // The byte after 17 is the DDRB value and the byte after 16 is the PORTB value; the
        // changed box's register goes first.
        QTest::newRow("ddrb.3 alone") << Boxes {} << int(Box::Ddrb3) << true << std::vector<int> {17, 8, 16, 0};
        QTest::newRow("portb.0 with ddrb.0")
            << Boxes {Box::Ddrb0} << int(Box::Portb0) << true << std::vector<int> {16, 1, 17, 1};
        // Unchecking DDRB.4 leaves DDRB.0 (1) and PORTB.3 (8), so both whole registers are sent
        // again.
        QTest::newRow("ddrb.4 off keeps the others") << Boxes {Box::Ddrb0, Box::Ddrb4, Box::Portb3} << int(Box::Ddrb4)
                                                     << false << std::vector<int> {17, 1, 16, 8};
        // PORTB becomes 1 + 8 + 16 = 25, while DDRB stays 8 from DDRB.3.
        QTest::newRow("all of PORTB") << Boxes {Box::Portb0, Box::Portb3, Box::Ddrb3} << int(Box::Portb4) << true
                                      << std::vector<int> {16, 25, 17, 8};
        // Checking a box that is already checked writes nothing.
        QTest::newRow("no change, nothing sent")
            << Boxes {Box::Ddrb0} << int(Box::Ddrb0) << true << std::vector<int> {};
    }
    void boxSendsBothRegistersItsOwnFirst()
    {
        QFETCH(Boxes, checked);
        QFETCH(int, box);
        QFETCH(bool, on);
        QFETCH(std::vector<int>, bytes);
        Fixture f;
        f.check(checked);
        f.tab.setChecked(static_cast<Box>(box), on);
        QCOMPARE(Written(f.port), bytes);
        // Each byte costs 5 ms at 9600 baud and nothing else waits, so four bytes take 20 ms and
        // none take 0.
        QCOMPARE(f.clock.clockMillis(), 5.0 * static_cast<double>(bytes.size()));
    }

    void enteringTheTabUnchecksAndSendsOnlyChanges()
    {
        Fixture f;
        f.check({Box::Ddrb0, Box::Portb4});
        std::vector<std::pair<int, bool>> shown;
        f.tab.onBoxChanged = [&](Box b, bool on) { shown.emplace_back(b, on); };
        f.tab.uncheckRegisterBoxes();
        // Boxes are cleared one at a time, and each one sends both registers: clearing DDRB.0
        // sends DDRB 0 with PORTB still 16, and clearing PORTB.4 then sends PORTB 0 first.
        QCOMPARE(Written(f.port), (std::vector<int> {17, 0, 16, 16, 16, 0, 17, 0}));
        // The callback fires only for boxes that actually changed, in the same order as the
        // writes.
        QCOMPARE(shown, (std::vector<std::pair<int, bool>> {{Box::Ddrb0, false}, {Box::Portb4, false}}));
        for (Box b : InterfaceTab::Boxes)
            QVERIFY(!f.tab.checked(b));
        QCOMPARE(f.tab.ddrbBits, 0);
        QCOMPARE(f.tab.portbBits, 0);

        f.port.clearLog();
        // A second call with everything already clear must write nothing at all.
        f.tab.uncheckRegisterBoxes();
        QVERIFY(f.port.log.empty());
    }

    void pwmInitialise_data()
    {
        QTest::addColumn<bool>("ddrb0");
        QTest::addColumn<QStringList>("trace");
        // startPwm's byte 18 is followed by a 10 ms gap, then 5 ms per byte; 64 is followed by the
        // level set before check.
        QTest::newRow("ddrb.0 already checked") << true << QStringList {"write 18 @0", "write 64 @10", "write 100 @15"};
        // With DDRB.0 unchecked, startPwm first checks it and sends both registers before the PWM
        // level.
        QTest::newRow("all unchecked: ddrb.0 checked and sent")
            << false
            << QStringList {"write 18 @0", "write 17 @10", "write 1 @15", "write 16 @20", "write 0 @25", "write 64 @30",
                   "write 100 @35"};
    }
    void pwmInitialise()
    {
        QFETCH(bool, ddrb0);
        QFETCH(QStringList, trace);
        Fixture f;
        // The level is set before check, so its 64, 100 write is cleared and only startPwm's
        // writes remain.
        f.tab.setPwmLevel(100);
        f.check(ddrb0 ? Boxes {Box::Ddrb0} : Boxes {});
        f.tab.startPwm();
        QCOMPARE(Trace(f.port), trace);
        QVERIFY(f.tab.checked(Box::Ddrb0));
        QCOMPARE(f.tab.pwmText, QStringLiteral("100"));
    }

    void scrollBarSendsEachPosition()
    {
        Fixture f;
        f.tab.setPwmLevel(7);
        f.tab.setPwmLevel(255);
        // The level is sent at every position, even when two positions come one after another.
        QCOMPARE(Written(f.port), (std::vector<int> {64, 7, 64, 255}));
        QCOMPARE(f.tab.pwmText, QStringLiteral("255"));
        QCOMPARE(f.tab.position(), 255);
    }

    void voltsText_data()
    {
        QTest::addColumn<int>("reading");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        const QLocale en(QLocale::English);
        const QLocale de(QLocale::German);
        QTest::newRow("0") << 0 << en << "0";
        // The value is reading × 5 / 255, cut to two decimals: 1 gives 0.0196, shown as 0.01.
        QTest::newRow("1: 0.0196 cut") << 1 << en << "0.01";
        QTest::newRow("2: 0.0392 cut") << 2 << en << "0.03";
        QTest::newRow("3: trailing zero kept inside") << 3 << en << "0.05";
        // 26 gives 0.5098, which is cut to 0.50, and the trailing zero is then dropped.
        QTest::newRow("26: 0.50 shortened") << 26 << en << "0.5";
        QTest::newRow("51: whole volts") << 51 << en << "1";
        QTest::newRow("128") << 128 << en << "2.5";
        QTest::newRow("254") << 254 << en << "4.98";
        QTest::newRow("255") << 255 << en << "5";
        QTest::newRow("128, decimal comma") << 128 << de << "2,5";
        QTest::newRow("254, decimal comma") << 254 << de << "4,98";
        QTest::newRow("51, decimal comma") << 51 << de << "1";
    }
    void voltsText()
    {
        QFETCH(int, reading);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(VoltsText(reading, locale), text);
    }

    void pollShowsPinsAndVolts_data()
    {
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<QList<bool>>("pins");
        QTest::addColumn<QString>("adc2");
        QTest::addColumn<QString>("adc3");
        // Request 32 answers PINB, 48 answers ADC2 and 49 answers ADC3; PINB 24 sets bits 3 and 4
        // but not bit 0.
        QTest::newRow("PINB 24") << Replies {{32, 24}, {48, 128}, {49, 254}} << QList<bool> {false, true, true}
                                 << " 2,5 V"
                                 << " 4,98 V";
        QTest::newRow("PINB 255") << Replies {{32, 255}, {48, 0}, {49, 255}} << QList<bool> {true, true, true} << " 0 V"
                                  << " 5 V";
        // A request that gets no reply reads as zero, so its pins show low and its volts show 0 V.
        QTest::newRow("no replies: low and 0 V") << Replies {} << QList<bool> {false, false, false} << " 0 V"
                                                 << " 0 V";
    }
    void pollShowsPinsAndVolts()
    {
        QFETCH(Replies, replies);
        QFETCH(QList<bool>, pins);
        QFETCH(QString, adc2);
        QFETCH(QString, adc3);
        Fixture f(QLocale(QLocale::German));
        // The text holds a single space until the first poll fills it.
        QCOMPARE(f.tab.adc2Text, QStringLiteral(" ")); // before the first tick
        f.answer(replies);
        f.tab.poll();
        QCOMPARE((QList<bool> {f.tab.pinbBit(0), f.tab.pinbBit(3), f.tab.pinbBit(4)}), pins);
        QCOMPARE(f.tab.adc2Text, adc2);
        QCOMPARE(f.tab.adc3Text, adc3);
    }

    // The widgets: a box set from code acts like a click, and the panel shows the logic.
    void panelForwardsAndShows()
    {
        Fixture f;
        InterfacePanel panel(f.com, nullptr);
        panel.show();
        f.port.clearLog();

        QTest::mouseClick(panel.ddrb3Box, Qt::LeftButton);
        QCOMPARE(Written(f.port), (std::vector<int> {17, 8, 16, 0}));
        // setChecked from code forwards just like a click, so DDRB.0 is still unchecked when the
        // PWM starts below.
        panel.portb0Box->setChecked(true);
        panel.pwmBar->setValue(100);
        QCOMPARE(panel.pwmValue->text(), QStringLiteral("100"));
        f.port.clearLog();
        QTest::mouseClick(panel.startPwmButton, Qt::LeftButton);
        // startPwm checks DDRB.0 and joins it to DDRB.3 (8 + 1 = 9); PORTB.0 keeps PORTB at 1.
        QCOMPARE(Written(f.port), (std::vector<int> {18, 17, 9, 16, 1, 64, 100}));
        QVERIFY(panel.ddrb0Box->isChecked());

        f.port.clearLog();
        panel.uncheckRegisterBoxes();
        // The DDRB boxes are cleared before the PORTB box, and each clear sends both registers,
        // its own first.
        QCOMPARE(Written(f.port), (std::vector<int> {17, 8, 16, 1, 17, 0, 16, 1, 16, 0, 17, 0}));
        for (auto* b : {panel.ddrb0Box, panel.ddrb3Box, panel.portb0Box})
            QVERIFY(!b->isChecked());

        panel.pinb0Box->setChecked(true); // display only: sends nothing, the tick overwrites it
        f.answer({{32, 24}, {48, 128}, {49, 51}});
        f.port.clearLog();
        // The poll sends only the three requests and overwrites the PIN boxes with the reply 24.
        panel.poll();
        QCOMPARE(Written(f.port), (std::vector<int> {32, 48, 49}));
        QVERIFY(!panel.pinb0Box->isChecked());
        QVERIFY(panel.pinb3Box->isChecked() && panel.pinb4Box->isChecked());
        QCOMPARE(panel.adc2Edit->text(), QStringLiteral(" 2.5 V"));
        QCOMPARE(panel.adc3Edit->text(), QStringLiteral(" 1 V"));
    }

    // A kit without its firmware looks like one at 0 V: the line under the controls tells
    // them apart, stays over register writes, and goes with the first full answer.
    void silenceLineComesAndGoes()
    {
        Fixture f;
        InterfacePanel panel(f.com, nullptr);
        panel.show();
        // The silence line stays hidden until a poll has gone unanswered.
        QVERIFY(!panel.silentLabel->isVisible());
        const auto tick = [&](Replies replies) {
            f.answer(std::move(replies));
            panel.poll();
            return panel.silentLabel->isVisible();
        };
        QVERIFY(tick({}));
        QCOMPARE(panel.silentLabel->text(),
            QStringLiteral("Keine Antwort vom Kit – läuft die Kit-Firmware? (Upload: kitfirmware.hex)"));
        QCOMPARE(panel.adc2Edit->text(), QStringLiteral(" 0 V"));
        // Whole, inside the panel.
        QVERIFY(panel.silentLabel->sizeHint().width() <= panel.silentLabel->width());
        QVERIFY(panel.rect().contains(panel.silentLabel->geometry()));
        // Only a full three-byte answer counts, so a PINB reply on its own leaves the line
        // showing.
        QVERIFY(tick({{32, 24}})); // an answer cut short timed out all the same
        // A register write does not hide the line, because only a poll can change it.
        panel.ddrb3Box->setChecked(true);
        QVERIFY(panel.silentLabel->isVisible());
        QVERIFY(!tick({{32, 24}, {48, 128}, {49, 51}}));
        QVERIFY(tick({}));
    }
};

QTEST_MAIN(TestInterfaceTab)
#include "test_interfacetab.moc"
