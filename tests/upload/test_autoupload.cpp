// "Automatisch hochladen": when a rewritten HEX file is taken, on the test clock and real files.

#include "serial/clock.h"
#include "upload/autoupload.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace korvalin;

namespace {

const std::string FirstHalf = ":100000000EC015C014C013C012C011C010C00FC0B6\r\n";
const std::string SecondHalf = ":0400100011241FBE19\r\n:00000001FF\r\n";

struct Watch {
    Watch()
    {
        write(FirstHalf + SecondHalf);
        autoUpload.read(file);
    }
    void write(const std::string& text, std::ios::openmode mode = std::ios::trunc)
    {
        std::ofstream(file, std::ios::binary | mode) << text;
    }
    // Asks every PollMs for `ms`; how many times the file was due.
    int pollFor(double ms, bool cycleRunning = false)
    {
        int due = 0;
        for (double t = 0; t < ms; t += AutoUpload::PollMs) {
            clock.advance(AutoUpload::PollMs);
            due += autoUpload.due(cycleRunning);
        }
        return due;
    }
    QTemporaryDir dir;
    std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "prog.hex";
    TestClock clock;
    AutoUpload autoUpload {clock};
};

} // namespace

class TestAutoUpload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unchangedFileIsNotTaken()
    {
        Watch w;
        QCOMPARE(w.pollFor(5000), 0);
    }

    // A compiler that writes its output in two steps: the first half never goes into the chip.
    void fileWrittenInTwoStepsIsTakenOnceWhole()
    {
        Watch w;
        w.write(FirstHalf);
        QCOMPARE(w.pollFor(1000), 0);
        w.write(SecondHalf, std::ios::app);
        w.clock.advance(1);
        QVERIFY(!w.autoUpload.due(false)); // just changed: not settled yet
        QCOMPARE(w.pollFor(AutoUpload::SettleMs - AutoUpload::PollMs), 0);
        QCOMPARE(w.pollFor(2 * AutoUpload::PollMs), 1);
        QCOMPARE(w.pollFor(5000), 0);
    }

    void changeDuringACycleIsTakenAfterIt()
    {
        Watch w;
        w.write(SecondHalf + FirstHalf + SecondHalf);
        QCOMPARE(w.pollFor(3000, true), 0);
        QCOMPARE(w.pollFor(AutoUpload::PollMs), 1);
        QCOMPARE(w.pollFor(1000), 0);
    }

    // The run read the file again itself (Reload, or a second change it took): nothing is due.
    void fileReadByARunIsNotTakenAgain()
    {
        Watch w;
        w.write(FirstHalf + SecondHalf + SecondHalf);
        w.pollFor(AutoUpload::PollMs);
        w.autoUpload.read(w.file);
        QCOMPARE(w.pollFor(1000), 0);
    }

    // A file without its end record that rests is taken in the end: the listing says what is wrong.
    void unfinishedFileThatRestsIsTakenToShowItsFault()
    {
        Watch w;
        w.write(FirstHalf);
        QCOMPARE(w.pollFor(AutoUpload::GiveUpMs - AutoUpload::PollMs), 0);
        QCOMPARE(w.pollFor(2 * AutoUpload::PollMs), 1);
        QCOMPARE(w.pollFor(3000), 0);
    }

    void removedFileIsWaitedFor()
    {
        Watch w;
        std::filesystem::remove(w.file);
        QCOMPARE(w.pollFor(3000), 0);
        w.write(SecondHalf);
        QCOMPARE(w.pollFor(AutoUpload::SettleMs + AutoUpload::PollMs), 1);
    }
};

QTEST_MAIN(TestAutoUpload)
#include "test_autoupload.moc"
