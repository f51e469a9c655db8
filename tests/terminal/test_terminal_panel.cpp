// The Terminal tab through its widgets, against the recording double on the test clock.
#include "app/mainwindow.h"
#include "isp/cyclegate.h"
#include "serial/rscom.h"
#include "terminal/codepage.h"
#include "terminal/keymemo.h"
#include "terminal/terminalpanel.h"
#include "tests/support/recordingline.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <memory>
#include <random>

using namespace korvalin;
using korvalin::test::RecordingPort;

namespace {

struct Terminal {
    explicit Terminal(std::size_t maxLines = TerminalReceiver::MaxLines)
        : panel(com, gate, nullptr, maxLines)
    {
        panel.portNumber = [] { return 2; };
        com.clockStart();
        com.portOpen("COM2:9600,N,8,1");
        port.clearLog();
    }
    void receive(std::initializer_list<int> bytes)
    {
        port.rx.insert(port.rx.end(), bytes);
        panel.receive();
    }
    std::vector<int> sent() const { return port.args("write"); }

    TestClock clock;
    RecordingPort port {clock};
    Rscom com {clock, port};
    CycleGate gate;
    TerminalPanel panel;
};

// Key clicks as a user types them; CR is Enter, BS is Backspace.
void type(QWidget* w, const QString& keys)
{
    for (const char32_t c : keys.toUcs4()) {
        if (c == U'\r')
            QTest::keyClick(w, Qt::Key_Return);
        else if (c == U'\b')
            QTest::keyClick(w, Qt::Key_Backspace);
        else if (c < 0x7F)
            QTest::keyClick(w, static_cast<char>(c));
        else
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
    }
}

// What textIn shows for raw received bytes.
QString glyphs(const QByteArray& bytes)
{
    QString s;
    for (const char b : bytes)
        s += b == '\n' ? QChar('\n') : QChar(ReceivedGlyph(static_cast<std::uint8_t>(b)));
    return s;
}

// The memo's lines as stored (toPlainText() would turn a received no-break space into a space).
QString shown(const QPlainTextEdit* memo)
{
    QStringList lines;
    for (auto block = memo->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines.join('\n');
}

QStringList ops(const RecordingPort& port)
{
    QStringList out;
    for (const auto& c : port.log) {
        if (c.op == "open" || c.op == "configure")
            out << QString::fromStdString(c.op + " " + c.text);
        else if (c.op == "close")
            out << QStringLiteral("close");
        else
            out << QStringLiteral("%1 %2").arg(QString::fromStdString(c.op)).arg(c.arg);
    }
    return out;
}

} // namespace

class TerminalPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keySequences_data()
    {
        QTest::addColumn<bool>("textMemo"); // false: "Bytes senden", true: "Text senden"
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("6 5 Enter") << false << "65\r" << QList<int> {65} << "65\n";
        QTest::newRow("3 0 0 Enter saturates") << false << "300\r" << QList<int> {255} << "300\n";
        QTest::newRow("2 5 6 Enter") << false << "256\r" << QList<int> {255} << "256\n";
        QTest::newRow("2 5 5 Enter is the top") << false << "255\r" << QList<int> {255} << "255\n";
        QTest::newRow("Enter alone") << false << "\r" << QList<int> {0} << "\n";
        QTest::newRow("1 a 2 Enter") << false << "1a2\r" << QList<int> {12} << "1a2\n";
        QTest::newRow("eleven 9s stay above 255") << false << "99999999999\r" << QList<int> {255} << "99999999999\n";
        QTest::newRow("two Enters") << false << "\r\r" << QList<int> {0, 0} << "\n\n";
        QTest::newRow("Backspace does not undo") << false << "12\b3\r" << QList<int> {123} << "13\n";
        QTest::newRow("digits without Enter") << false << "42" << QList<int> {} << "42";
        QTest::newRow("number after a saturated one") << false << "999\r7\r" << QList<int> {255, 7} << "999\n7\n";
        QTest::newRow("H i Enter") << true << "Hi\r" << QList<int> {72, 105, 13} << "Hi\n";
        QTest::newRow("Backspace sends 8") << true << "ab\b" << QList<int> {97, 98, 8} << "a";
        QTest::newRow("code page 1252") << true << "€ä„" << QList<int> {0x80, 0xE4, 0x84} << "€ä„";
        QTest::newRow("no byte for Cyrillic") << true << "aЖb" << QList<int> {97, 98} << "aЖb";
    }
    void keySequences()
    {
        QFETCH(bool, textMemo);
        QFETCH(QString, keys);
        QFETCH(QList<int>, sent);
        QFETCH(QString, shown);
        Terminal t;
        auto* memo = textMemo ? t.panel.textOut : t.panel.decimalOut;
        type(memo, keys);
        const auto bytes = t.sent();
        QCOMPARE(QList<int>(bytes.begin(), bytes.end()), sent);
        QCOMPARE(memo->toPlainText(), shown);
    }

    // Only key presses send: editing commands and pasted text send nothing, characters
    // composed by an input method are typed ones.
    void onlyTypedCharactersSend()
    {
        Terminal t;
        QGuiApplication::clipboard()->setText(QStringLiteral("Hallo 12"));
        for (auto* memo : {t.panel.textOut, t.panel.decimalOut}) {
            QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
            memo->paste();
            QCOMPARE(memo->toPlainText(), QStringLiteral("Hallo 12Hallo 12"));
            QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(memo, Qt::Key_Delete);
            QCOMPARE(memo->toPlainText(), QString());
        }
        QCOMPARE(t.sent(), std::vector<int> {});
        QTest::keyClick(t.panel.decimalOut, Qt::Key_Return);
        QCOMPARE(t.sent(), std::vector<int> {0}); // the pasted 12 never reached the number

        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("é"));
        QCoreApplication::sendEvent(t.panel.textOut, &composed);
        QCOMPARE(t.sent(), (std::vector<int> {0, 0xE9}));
        QCOMPARE(t.panel.textOut->toPlainText(), QStringLiteral("é"));
    }

    void receivedStreams_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cleared"); // else the memos still hold their start texts
        QTest::addColumn<QString>("binText");
        QTest::addColumn<int>("binLine");
        QTest::addColumn<QByteArray>("text"); // raw bytes, a line break as LF
        QTest::addColumn<int>("textLine");
        const QString full = QString("255 ").repeated(11);
        QTest::newRow("A B CR LF C") << QByteArray("AB\r\nC") << true << "65 66 13 10 67 " << 0 << QByteArray("AB\r\nC")
                                     << 1;
        QTest::newRow("ten 255 fill 40") << QByteArray(10, '\xFF') << true << QString("255 ").repeated(10) << 0
                                         << QByteArray(10, '\xFF') << 0;
        QTest::newRow("eleven 255 break") << QByteArray(11, '\xFF') << true << full + "\n"
                                          << 1 << QByteArray(11, '\xFF') << 0;
        QTest::newRow("twelve 255") << QByteArray(12, '\xFF') << true << full + "\n255 " << 1 << QByteArray(12, '\xFF')
                                    << 0;
        QTest::newRow("27 A") << QByteArray(27, 'A') << true
                              << QString("65 ").repeated(14) + "\n" + QString("65 ").repeated(13) << 1
                              << QByteArray(26, 'A') + "\nA" << 1;
        QTest::newRow("25 A then CR") << QByteArray(25, 'A') + "\r" << true
                                      << QString("65 ").repeated(14) + "\n" + QString("65 ").repeated(11) + "13 " << 1
                                      << QByteArray(25, 'A') + "\r\n"
                                      << 1;
        QTest::newRow("LF alone") << QByteArray("\n") << true << "10 " << 0 << QByteArray() << 0;
        QTest::newRow("zero byte") << QByteArray(1, '\0') << true << "0 " << 0 << QByteArray() << 0;
        QTest::newRow("two CR") << QByteArray("\r\r") << true << "13 13 " << 0 << QByteArray("\r\n\r\n") << 2;
        QTest::newRow("controls and high bytes")
            << QByteArray("\t\x1B\x7F\x80\x81\xE4") << true << "9 27 127 128 129 228 " << 0
            << QByteArray("\t\x1B\x7F\x80\x81\xE4") << 0;
        QTest::newRow("onto the start texts")
            << QByteArray("A\r") << false << "MemoBinIn65 13 " << 0 << QByteArray("MemoTextInA\r\n") << 1;
    }
    void receivedStreams()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cleared);
        QFETCH(QString, binText);
        QFETCH(int, binLine);
        QFETCH(QByteArray, text);
        QFETCH(int, textLine);
        Terminal t;
        if (cleared)
            t.panel.clearMemos();
        for (const char b : bytes)
            t.port.rx.push_back(static_cast<std::uint8_t>(b));
        t.panel.receive();
        QCOMPARE(t.panel.decimalIn->toPlainText(), binText);
        QCOMPARE(t.panel.receiver().binLine, binLine);
        QCOMPARE(t.panel.textIn->toPlainText(), glyphs(text));
        QCOMPARE(t.panel.receiver().textLine, textLine);
        QVERIFY(t.port.rx.empty());
        QCOMPARE(t.port.calls("purge").size(), std::size_t(0));
    }

    // Every byte of a tick at the fastest rate, and of any burst up to the limit, is shown; a
    // backlog beyond it (a window that was blocked) is dropped, and the memos say so.
    void backlogBeyondTheLimitIsDroppedAndCounted_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("shown");
        QTest::newRow("a tick at 115200 baud") << 1152 << 1152;
        QTest::newRow("a burst at the limit") << TerminalReceiver::FloodLimit << TerminalReceiver::FloodLimit;
        QTest::newRow("one byte more: dropped") << TerminalReceiver::FloodLimit + 1 << 0;
    }
    void backlogBeyondTheLimitIsDroppedAndCounted()
    {
        QFETCH(int, waiting);
        QFETCH(int, shown);
        Terminal t;
        t.panel.clearMemos();
        t.port.rx.assign(static_cast<std::size_t>(waiting), 'A');
        t.panel.receive();
        QCOMPARE(t.panel.decimalIn->toPlainText().count(QStringLiteral("65 ")), shown);
        QCOMPARE(t.panel.textIn->toPlainText().count(QLatin1Char('A')), shown);
        const int dropped = waiting - shown;
        QCOMPARE(t.panel.receiver().dropped(), static_cast<long long>(dropped));
        QCOMPARE(int(t.port.calls("purge").size()), dropped > 0 ? 1 : 0);
        const QString note = QStringLiteral("<%1 Bytes verworfen>").arg(dropped);
        QCOMPARE(t.panel.decimalIn->toPlainText().split('\n').contains(note), dropped > 0);
        QCOMPARE(t.panel.textIn->toPlainText().split('\n').contains(note), dropped > 0);
        QVERIFY(t.port.rx.empty());
        // Input goes on below the note.
        t.receive({66});
        QVERIFY(t.panel.textIn->toPlainText().endsWith(QLatin1Char('B')));
    }

    // A byte that was counted as waiting but does not come shows nothing (not -1) and ends
    // the tick; the next tick takes what follows.
    void missingByteEndsTheTick()
    {
        Terminal t;
        t.panel.clearMemos();
        t.receive({65, -1, 66});
        QCOMPARE(t.panel.decimalIn->toPlainText(), QStringLiteral("65 "));
        QCOMPARE(t.panel.textIn->toPlainText(), QStringLiteral("A"));
        t.panel.receive();
        QCOMPARE(t.panel.decimalIn->toPlainText(), QStringLiteral("65 66 "));
        QCOMPARE(t.panel.textIn->toPlainText(), QStringLiteral("AB"));
    }

    // With a small bound the memos must still show exactly the kept lines, whatever the
    // ticks bring, so dropping the top and rewriting the tail stay in step.
    void memosFollowTheBoundedLines()
    {
        Terminal t(5);
        std::mt19937 rng(11);
        auto rendered = [](const ReceiveLines& lines, bool asText) {
            QStringList out;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const auto& l = lines.line(i);
                out << (asText ? glyphs(QByteArray(l.data(), qsizetype(l.size())))
                               : QString::fromLatin1(l.data(), qsizetype(l.size())));
            }
            return out.join('\n');
        };
        for (int tick = 0; tick < 60; ++tick) {
            const int n = tick % 7 == 3 ? 300 : int(rng() % 40);
            for (int i = 0; i < n; ++i)
                t.port.rx.push_back(rng() % 9 == 0 ? 13 : int(rng() % 256));
            if (tick == 30)
                t.panel.clearMemos();
            t.panel.receive();
            QVERIFY(t.panel.receiver().binIn.size() <= 5);
            QCOMPARE(shown(t.panel.decimalIn), rendered(t.panel.receiver().binIn, false));
            QCOMPARE(shown(t.panel.textIn), rendered(t.panel.receiver().textIn, true));
        }
    }

    // A program that prints twice a second must be seen printing: the memos show the newest
    // line, until the user scrolls up to read; back at the bottom they follow again.
    void memosFollowUnlessScrolledUp_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("short lines") << QByteArray("Hallo vom ATtiny85\r");
        // Lines that wrap: the memo learns their height only as it lays them out.
        QTest::newRow("wrapping lines") << QByteArray(
            "Hallo vom ATtiny85, ADC2 = 123, ADC3 = 45, PINB = 17, Zeit 12 s\r");
    }
    void memosFollowUnlessScrolledUp()
    {
        QFETCH(QByteArray, line);
        Terminal t;
        QFont font = t.panel.font();
        font.setPixelSize(11); // as the program sets it
        t.panel.setFont(font);
        t.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t.panel));
        t.panel.clearMemos();
        const auto greet = [&t, &line](int times) {
            for (int i = 0; i < times; ++i) {
                for (const char c : line)
                    t.port.rx.push_back(static_cast<std::uint8_t>(c));
                t.panel.receive();
                QCoreApplication::processEvents(); // paints, as between two ticks of the receive poll
            }
        };
        // The newest line is in view: at the foot of the memo.
        const auto showsNewest = [](QPlainTextEdit* memo) {
            const QPoint foot(4, memo->viewport()->height() - 4);
            return memo->verticalScrollBar()->maximum() > 0
                && memo->cursorForPosition(foot).blockNumber() >= memo->document()->blockCount() - 2;
        };
        greet(40);
        for (auto* memo : {t.panel.decimalIn, t.panel.textIn})
            QVERIFY(showsNewest(memo));

        // Scrolled up to read: the view stays.
        auto* bar = t.panel.textIn->verticalScrollBar();
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        greet(5);
        QCOMPARE(bar->value(), 0);
        QVERIFY(showsNewest(t.panel.decimalIn));

        // Back at the bottom: it follows again.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        greet(5);
        QVERIFY(showsNewest(t.panel.textIn));
    }

    void clearKeepsTheTypedNumber()
    {
        Terminal t;
        type(t.panel.decimalOut, "12");
        type(t.panel.textOut, "x");
        t.receive({'A', 13, 'B'});
        QTest::mouseClick(t.panel.clearButton, Qt::LeftButton);
        for (auto* memo : {static_cast<QPlainTextEdit*>(t.panel.decimalOut), t.panel.decimalIn,
                 static_cast<QPlainTextEdit*>(t.panel.textOut), t.panel.textIn})
            QCOMPARE(memo->toPlainText(), QString());
        QCOMPARE(t.panel.receiver().binLine, 0);
        QCOMPARE(t.panel.receiver().textLine, 0);
        t.port.clearLog();
        type(t.panel.decimalOut, "3\r");
        QCOMPARE(t.sent(), std::vector<int> {123});
        t.receive({'C'});
        QCOMPARE(t.panel.decimalIn->toPlainText(), QStringLiteral("67 "));
        QCOMPARE(t.panel.textIn->toPlainText(), QStringLiteral("C"));
    }

    void lineBoxesMoveTheirLines()
    {
        Terminal t;
        t.panel.dtrBox->setChecked(true);
        t.panel.rtsBox->setChecked(true);
        QTest::mouseClick(t.panel.txdBox, Qt::LeftButton);
        t.panel.dtrBox->setChecked(false);
        t.panel.txdBox->setChecked(false);
        QCOMPARE(ops(t.port), (QStringList {"dtr 1", "rts 1", "txd 1", "dtr 0", "txd 0"}));
        t.port.clearLog();
        t.panel.ctsBox->setChecked(true); // display only: sends nothing
        QVERIFY(t.port.log.empty());
    }

    // The speed box reopens the port at the chosen rate, switches on again the lines whose
    // boxes are checked, in the order DTR, RTS, TXD, and leaves reads a 3 ms time-out.
    void speedChangeReassertsCheckedLines_data()
    {
        QTest::addColumn<bool>("dtr");
        QTest::addColumn<bool>("rts");
        QTest::addColumn<bool>("txd");
        QTest::addColumn<QStringList>("lineCalls");
        QTest::newRow("none checked") << false << false << false << QStringList {};
        QTest::newRow("DTR checked") << true << false << false << QStringList {"dtr 1"};
        QTest::newRow("RTS and TXD checked") << false << true << true << QStringList {"rts 1", "txd 1"};
        QTest::newRow("all checked") << true << true << true << QStringList {"dtr 1", "rts 1", "txd 1"};
    }
    void speedChangeReassertsCheckedLines()
    {
        QFETCH(bool, dtr);
        QFETCH(bool, rts);
        QFETCH(bool, txd);
        QFETCH(QStringList, lineCalls);
        Terminal t;
        t.panel.dtrBox->setChecked(dtr);
        t.panel.rtsBox->setChecked(rts);
        t.panel.txdBox->setChecked(txd);
        t.port.clearLog();
        QSignalSpy reopened(&t.panel, &TerminalPanel::portReopened);

        t.panel.speedBox->setCurrentIndex(6); // "19200" from the list

        const QStringList expected = QStringList {"close", "open /dev/ttyUSB0", "configure 19200", "timeouts 300"}
            + lineCalls + QStringList {"timeouts 2"};
        QCOMPARE(ops(t.port), expected);
        QCOMPARE(reopened.size(), 1);
        QCOMPARE(reopened.at(0).at(0).toBool(), true);
        QCOMPARE(t.port.dtr, dtr);
        QCOMPARE(t.port.rts, rts);
        const double before = t.clock.now();
        QCOMPARE(t.com.portReadByte(), -1);
        QCOMPARE(t.clock.now() - before, 3.0);
    }

    // Each edit of the typed text reopens the port; a text that is no rate leaves it closed
    // with nothing configured, and a valid rate opens it again.
    void typedSpeedText()
    {
        Terminal t;
        t.panel.dtrBox->setChecked(true);
        QSignalSpy reopened(&t.panel, &TerminalPanel::portReopened);
        auto* edit = t.panel.speedBox->lineEdit();
        edit->selectAll();
        t.port.clearLog();
        QTest::keyClicks(edit, "9x");
        QCOMPARE(reopened.size(), 2);
        QCOMPARE(reopened.at(1).at(0).toBool(), false);
        QCOMPARE(t.com.handle(), Rscom::Handle::Invalid);
        QVERIFY(!t.port.lineOpen);
        QCOMPARE(t.port.calls("configure").size(), std::size_t(1)); // "9" only; "9x" never reached the line
        t.port.clearLog();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, "600");
        QCOMPARE(reopened.last().at(0).toInt(), 1);
        QVERIFY(t.port.lineOpen);
        QCOMPARE(ops(t.port).mid(ops(t.port).lastIndexOf("open /dev/ttyUSB0")),
            (QStringList {"open /dev/ttyUSB0", "configure 9600", "timeouts 300", "dtr 1", "timeouts 2"}));
    }

    void programmingCycleLocksTheLineControls()
    {
        Terminal t;
        // The send memos too: a byte typed then would clock SCK in the middle of an instruction.
        const QList<QWidget*> locked {
            t.panel.dtrBox, t.panel.rtsBox, t.panel.txdBox, t.panel.speedBox, t.panel.decimalOut, t.panel.textOut};
        {
            CycleGate::Cycle cycle(t.gate);
            for (auto* w : locked)
                QVERIFY(!w->isEnabled());
            QVERIFY(t.panel.clearButton->isEnabled());
        }
        for (auto* w : locked)
            QVERIFY(w->isEnabled());
    }

    // The window: the speed box keeps the port menu truthful and the receive poll running.
    void windowMarksThePortTheSpeedBoxLeft_data()
    {
        QTest::addColumn<QString>("speed");
        QTest::addColumn<bool>("open");
        QTest::newRow("19200") << "19200" << true;
        QTest::newRow("not a number") << "fast" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("more settings") << "9600,E" << false;
        QTest::newRow("refused by the device") << "250000" << false;
    }
    void windowMarksThePortTheSpeedBoxLeft()
    {
        QFETCH(QString, speed);
        QFETCH(bool, open);
        QTemporaryDir dir;
        TestClock clock;
        RecordingPort port(clock);
        port.refusedBauds = {250000};
        Rscom com(clock, port);
        CycleGate gate;
        MainWindow form(com, gate, dir.path());
        QVERIFY(form.portItems[1]->isChecked()); // COM2: no settings file
        form.showTab(MainWindow::Tab::Terminal);

        form.terminalPanel->speedBox->setCurrentText(speed);
        QCOMPARE(com.handle() == Rscom::Handle::Open, open);
        for (int n = 1; n <= 9; ++n)
            QCOMPARE(form.portItems[std::size_t(n - 1)]->isChecked(), open && n == 2);
        QVERIFY(form.receivePoll->isActive());
        QCOMPARE(form.portNumber, 2);

        form.terminalPanel->speedBox->setCurrentText(QStringLiteral("4800"));
        QCOMPARE(com.handle(), Rscom::Handle::Open);
        QVERIFY(form.portItems[1]->isChecked());
        QCOMPARE(port.calls("configure").back().arg, 4800);
    }
};

QTEST_MAIN(TerminalPanelTest)
#include "test_terminal_panel.moc"
