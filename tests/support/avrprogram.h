#pragma once

#include "attiny85/attiny85.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvalin::test {

// One avr-gcc test program (avr/tests/<name>.c) on an Attiny85: loads its HEX, reads its
// symbols' addresses from the ELF beside it, runs it and reads what it left in SRAM or did
// on its pins.
//
//     AvrProgram p("io_timer0_ctc");
//     QVERIFY2(p.ok(), qPrintable(p.error));
//     p.chip.powerOn();
//     p.runMs(70);
//     QCOMPARE(p.u8("result"), 42);
class AvrProgram {
public:
    struct PinChange {
        int pin;
        avr::PinDrive drive;
        avr::Picos at;
    };

    explicit AvrProgram(const QString& name)
    {
        const QString base = QStringLiteral(KORVALIN_AVR_BUILD_DIR "/tests/") + name;
        if (!loadHex(base + QStringLiteral(".hex")))
            return;
        loadSymbols(base + QStringLiteral(".elf"));
        chip.onPinChange = [this](int pin, avr::PinDrive d, avr::Picos t) { pins.push_back({pin, d, t}); };
    }

    bool ok() const { return error.isEmpty(); }

    // Runs from power-on to `m` milliseconds of engine time (start-up delay included).
    void runMs(double m) { chip.runUntil(avr::ms(m)); }

    // Data address of a global of the program (SRAM addresses as the CPU sees them).
    std::uint16_t address(const char* symbol)
    {
        const auto it = symbols.find(symbol);
        if (it == symbols.end()) {
            error = QStringLiteral("no symbol %1").arg(QLatin1String(symbol));
            return 0;
        }
        return it->second;
    }
    std::uint8_t u8(const char* symbol, int offset = 0)
    {
        const int a = address(symbol) + offset;
        return a < avr::DataBytes ? chip.core().data()[a] : 0;
    }
    std::uint16_t u16(const char* symbol, int offset = 0)
    {
        return static_cast<std::uint16_t>(u8(symbol, offset) | (u8(symbol, offset + 1) << 8));
    }
    std::uint32_t u32(const char* symbol, int offset = 0)
    {
        return u16(symbol, offset) | (static_cast<std::uint32_t>(u16(symbol, offset + 2)) << 16);
    }

    avr::Attiny85 chip;
    QString error;
    std::map<std::string, std::uint16_t> symbols;
    std::vector<PinChange> pins;

private:
    bool loadHex(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            error = path + QStringLiteral(": cannot open (is avr-gcc installed?)");
            return false;
        }
        std::uint32_t upper = 0;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine().trimmed();
            if (line.isEmpty())
                continue;
            const QByteArray bytes = QByteArray::fromHex(line.mid(1));
            if (line[0] != ':' || bytes.size() < 5 || bytes.size() != 5 + bytes[0]) {
                error = path + QStringLiteral(": bad record ") + QString::fromLatin1(line);
                return false;
            }
            const auto at = [&](int i) { return static_cast<std::uint8_t>(bytes[i]); };
            const int type = at(3);
            if (type == 1)
                break;
            if (type == 2 || type == 4) {
                upper = ((at(4) << 8) | at(5)) << (type == 2 ? 4 : 16);
                continue;
            }
            if (type != 0)
                continue;
            const std::uint32_t addr = upper + ((at(1) << 8) | at(2));
            for (int i = 0; i < at(0); ++i) {
                if (addr + i >= avr::FlashBytes) {
                    error = path + QStringLiteral(": program larger than the flash");
                    return false;
                }
                chip.flash()[addr + i] = at(4 + i);
            }
        }
        return true;
    }

    // avr-nm lists data symbols at 0x800000 + their data address.
    void loadSymbols(const QString& elf)
    {
        QProcess nm;
        nm.start(QStringLiteral("avr-nm"), {elf});
        if (!nm.waitForFinished(10000) || nm.exitCode() != 0) {
            error = QStringLiteral("avr-nm failed on ") + elf;
            return;
        }
        const QStringList lines = QString::fromLatin1(nm.readAllStandardOutput()).split('\n');
        for (const QString& l : lines) {
            const QStringList f = l.split(' ', Qt::SkipEmptyParts);
            if (f.size() != 3)
                continue;
            const std::uint32_t value = f[0].toUInt(nullptr, 16);
            if (value >= 0x800000 && value < 0x810000)
                symbols[f[2].toStdString()] = static_cast<std::uint16_t>(value & 0xFFFF);
        }
    }
};

} // namespace korvalin::test
