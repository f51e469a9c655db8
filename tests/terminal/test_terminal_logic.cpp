// The terminal's logic without widgets: code page, line rules under a bounded history.
#include "terminal/codepage.h"
#include "terminal/terminallogic.h"

#include <QTest>

#include <random>

using namespace korvalin;

namespace {

std::vector<std::uint8_t> randomStream(std::size_t n, unsigned seed)
{
    // Mostly letters, with enough CR, LF and zero bytes to exercise every rule.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        const auto r = rng() % 20;
        b = r == 0 ? 13 : r == 1 ? 10 : r == 2 ? 0 : static_cast<std::uint8_t>(rng() % 256);
    }
    return out;
}

} // namespace

class TerminalLogicTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyByteRoundTripsThroughTheCodePage()
    {
        for (int b = 0; b < 256; ++b) {
            const auto back = ToWindows1252(FromWindows1252(static_cast<std::uint8_t>(b)));
            QVERIFY2(back && *back == b, qPrintable(QString::number(b)));
        }
    }

    void charactersToBytes_data()
    {
        QTest::addColumn<uint>("character");
        QTest::addColumn<int>("byte"); // -1: nothing to send
        QTest::newRow("ASCII") << uint(U'A') << 65;
        QTest::newRow("euro") << uint(U'€') << 0x80;
        QTest::newRow("low double quote") << uint(U'„') << 0x84;
        QTest::newRow("Y diaeresis, last of the table") << uint(U'Ÿ') << 0x9F;
        QTest::newRow("a umlaut, Latin-1 half") << uint(U'ä') << 0xE4;
        QTest::newRow("sharp s") << uint(U'ß') << 0xDF;
        QTest::newRow("undefined 0x81 as its C1 control") << 0x81u << 0x81;
        QTest::newRow("C1 control that 0x80 is not") << 0x80u << -1;
        QTest::newRow("Cyrillic") << uint(U'Ж') << -1;
        QTest::newRow("beyond the BMP") << uint(U'😀') << -1;
    }
    void charactersToBytes()
    {
        QFETCH(uint, character);
        QFETCH(int, byte);
        const auto got = ToWindows1252(static_cast<char32_t>(character));
        QCOMPARE(got ? int(*got) : -1, byte);
    }

    void receivedGlyphsAreVisible_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("CR") << 13 << 0x21B5u;
        QTest::newRow("TAB") << 9 << 0x2192u;
        QTest::newRow("ESC") << 27 << 0xFFFDu;
        QTest::newRow("DEL") << 127 << 0xFFFDu;
        QTest::newRow("euro") << 0x80 << uint(U'€');
        QTest::newRow("undefined 0x9D") << 0x9D << 0xFFFDu;
        QTest::newRow("space") << 32 << 32u;
        QTest::newRow("y diaeresis") << 255 << 0xFFu;
    }
    void receivedGlyphsAreVisible()
    {
        QFETCH(int, byte);
        QFETCH(uint, glyph);
        QCOMPARE(uint(ReceivedGlyph(static_cast<std::uint8_t>(byte))), glyph);
    }

    // Dropping the oldest lines must leave the same current lines, and the same indexes
    // into them, as a history that never drops anything.
    void boundedHistoryKeepsTheCurrentLines_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<unsigned>("seed");
        QTest::newRow("two lines") << 2 << 1u;
        QTest::newRow("three lines") << 3 << 2u;
        QTest::newRow("fifty lines") << 50 << 3u;
    }
    void boundedHistoryKeepsTheCurrentLines()
    {
        QFETCH(int, maxLines);
        QFETCH(unsigned, seed);
        TerminalReceiver bounded(static_cast<std::size_t>(maxLines));
        TerminalReceiver full(1u << 30);
        for (const auto b : randomStream(20000, seed)) {
            bounded.take(b);
            full.take(b);
            QVERIFY(bounded.binIn.size() <= std::size_t(maxLines));
            QVERIFY(bounded.textIn.size() <= std::size_t(maxLines));
            QCOMPARE(bounded.binIn.line(std::size_t(bounded.binLine)), full.binIn.line(std::size_t(full.binLine)));
            QCOMPARE(bounded.textIn.line(std::size_t(bounded.textLine)), full.textIn.line(std::size_t(full.textLine)));
        }
        // What is kept is exactly the newest part of the full history.
        const auto binOffset = full.binIn.size() - bounded.binIn.size();
        for (std::size_t i = 0; i < bounded.binIn.size(); ++i)
            QCOMPARE(bounded.binIn.line(i), full.binIn.line(binOffset + i));
        const auto textOffset = full.textIn.size() - bounded.textIn.size();
        for (std::size_t i = 0; i < bounded.textIn.size(); ++i)
            QCOMPARE(bounded.textIn.line(i), full.textIn.line(textOffset + i));
        QCOMPARE(std::size_t(full.binLine) - binOffset, std::size_t(bounded.binLine));
        QCOMPARE(std::size_t(full.textLine) - textOffset, std::size_t(bounded.textLine));
    }

    // The changes reported to a view, applied to a plain copy, must rebuild the lines.
    void changesRebuildTheLines()
    {
        TerminalReceiver r(4);
        std::vector<std::string> view {"MemoBinIn"};
        auto apply = [&] {
            const auto c = r.binIn.takeChanges();
            if (c.firstChanged == 0) {
                view.clear();
            } else {
                view.erase(view.begin(), view.begin() + static_cast<std::ptrdiff_t>(c.dropped));
                if (c.firstChanged != ReceiveLines::NoChange)
                    view.resize(c.firstChanged);
            }
            for (std::size_t i = view.size(); i < r.binIn.size(); ++i)
                view.push_back(r.binIn.line(i));
        };
        const auto stream = randomStream(3000, 7);
        std::size_t at = 0;
        for (std::size_t chunk : {1u, 5u, 13u, 40u, 0u, 200u, 1u, 700u}) {
            for (std::size_t i = 0; i < chunk && at < stream.size(); ++i)
                r.take(stream[at++]);
            if (chunk == 0)
                r.clear();
            apply();
            QCOMPARE(view.size(), r.binIn.size());
            for (std::size_t i = 0; i < view.size(); ++i)
                QCOMPARE(view[i], r.binIn.line(i));
        }
    }
};

QTEST_GUILESS_MAIN(TerminalLogicTest)
#include "test_terminal_logic.moc"
