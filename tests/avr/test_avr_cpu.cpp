#include "tests/support/avrprogram.h"
#include "virtualkit/avr/attiny85.h"
#include "virtualkit/avr/core.h"

#include <QtTest>

using namespace korvalin;
using namespace korvalin::avr;
using korvalin::test::AvrProgram;

class TestAvrCpu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startupCodeAndArithmetic();
};

void TestAvrCpu::startupCodeAndArithmetic()
{
    AvrProgram p(QStringLiteral("cpu_startup"));
    QVERIFY2(p.ok(), qPrintable(p.error));
    p.chip.powerOn();
    p.runMs(80); // 64 ms start-up delay of the factory fuses first
    QCOMPARE(p.u8("done"), 1);
    QCOMPARE(p.u16("fib16"), 6765);
    QCOMPARE(p.u32("crc32"), 0x4A090E98u);
    QCOMPARE(p.u32("cleared"), 0u);
    QCOMPARE(p.chip.core().illegalOpcodes(), 0);
}

QTEST_GUILESS_MAIN(TestAvrCpu)
#include "test_avr_cpu.moc"
