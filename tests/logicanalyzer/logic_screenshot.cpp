// Renders the logic analyzer window offscreen for the README: the demo pwmhallo on the
// virtual kit, "Hallo" decoded on PB1 and the PWM on PB0 measured between the cursors.
//
//     QT_QPA_PLATFORM=offscreen logic_screenshot docs/logikanalysator.png

#include "app/logicwindow.h"
#include "tests/support/kitbench.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>

#include <cstdio>

using namespace korvalin;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    if (argc != 2) {
        std::fprintf(stderr, "usage: logic_screenshot out.png\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!test::WriteFlashFile(dir.path().toStdString(), test::AvrHex("kitdemo/pwmhallo"))) {
        std::fprintf(stderr, "pwmhallo.hex is missing\n");
        return 1;
    }
    test::KitBench bench(dir.path().toStdString());
    LogicWindow window(bench.station.recorder());
    window.resize(1000, 400);
    const auto run = [&](double ms) {
        for (double t = 0; t < ms; t += 1) {
            bench.clock.advance(1);
            bench.kit.catchUp();
        }
    };
    run(100);
    window.setRecording(true);
    run(60);
    window.setRecording(false);
    window.refresh();

    // The second greeting, from the first edge before its "H" on.
    const auto& bytes = window.toPc().bytes();
    std::size_t h = 0;
    for (std::size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i].value == 'H') {
            h = i;
            break;
        }
    const logic::Picos us = 1'000'000;
    const logic::Picos left = bytes[h].start - 300 * us;
    window.View->setView(left, 7800 * us);
    // Cursors on two rising edges of PB0 one period apart.
    const auto& c = window.recorder().capture();
    std::vector<logic::Picos> rises;
    for (std::size_t i = c.edgesUpTo(left + 500 * us); i < c.size() && rises.size() < 2; ++i)
        if (c.lane(i) == 0 && (c.levelsAfter(i) & 1))
            rises.push_back(c.time(i));
    window.View->cursorA = rises.at(0);
    window.View->cursorB = rises.at(1);
    window.View->cursorLane = 0;
    window.View->onChanged();
    window.show();
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
