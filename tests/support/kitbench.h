#pragma once

#include "isp/isp.h"
#include "serial/clock.h"
#include "serial/rscom.h"
#include "station/station.h"
#include "upload/heximage.h"
#include "virtualkit/chip.h"
#include "virtualkit/virtualkit.h"
#include "virtualkit/virtualkitline.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace korvalin::test {

// COM9 reaches the virtual kit; every other port name is a device that is not there.
class KitOnlyLines final : public LineFactory {
public:
    explicit KitOnlyLines(VirtualKit& kit, KitTiming timing = KitTiming::KitTime)
        : kit_(kit)
        , timing_(timing)
    {
    }
    std::unique_ptr<SerialLine> openLine(const std::string& target, std::string& error) override
    {
        if (target == PortTable::Virtual)
            return OpenVirtualKitLine(kit_, error, timing_);
        error = target + ": not present";
        return nullptr;
    }

private:
    VirtualKit& kit_;
    KitTiming timing_;
};

inline PortTable kitOnCom9()
{
    PortTable table;
    table.set(9, std::string(PortTable::Virtual));
    return table;
}

// The HEX file of a program under avr/ in the build tree: "kitfirmware/kitfirmware",
// "kitdemo/echo", "tests/kit_blink".
inline QString AvrHex(const char* name)
{
    return QStringLiteral(KORVALIN_AVR_BUILD_DIR "/%1.hex").arg(QLatin1String(name));
}

// Writes the program of a HEX file into the flash file a VirtualChip in `dir` starts with, as
// if it had been uploaded before; false when the file cannot be read.
inline bool WriteFlashFile(const std::filesystem::path& dir, const QString& hexFile)
{
    HexImage image;
    image.hexFile = hexFile;
    if (image.readHexFile(FlashImageSize, false) != HexImage::ReadResult::Read)
        return false;
    std::ofstream out(dir / VirtualChip::FlashFileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.FlashImage.data()), VirtualChip::FlashBytes);
    return bool(out);
}

// The station on the test clock with the virtual kit on COM9, the only port that is there.
inline StationSetup KitOnlySetup(const std::filesystem::path& dir, KitTiming timing = KitTiming::KitTime)
{
    StationSetup setup;
    setup.clock = std::make_unique<TestClock>();
    setup.dir = dir;
    setup.lines = [timing](VirtualKit& kit) { return std::make_unique<KitOnlyLines>(kit, timing); };
    setup.ports = kitOnCom9();
    return setup;
}

// The virtual kit and its chip on the test clock, reached through the port routines on COM9
// as the program reaches it.
struct KitBench {
    explicit KitBench(const std::filesystem::path& dir, bool withChip = true, KitTiming timing = KitTiming::KitTime)
        : KitBench([&] {
            auto setup = KitOnlySetup(dir, timing);
            setup.chipInSocket = withChip;
            return setup;
        }())
    {
    }
    explicit KitBench(StationSetup setup)
        : station(std::move(setup))
    {
        com.portOpen("COM9:9600,N,8,1");
        com.clockStart();
    }

    // Reset pulse as enterProgramming gives it, without any instruction.
    void holdReset()
    {
        com.setTxd(true);
        com.setRts(true);
        com.setDtr(true);
        clock.advance(10);
        com.setDtr(false);
        clock.advance(50);
        com.setDtr(true);
        clock.advance(50);
    }

    // Entered and enabled, ready for instructions.
    bool enable()
    {
        if (!isp.enterProgramming())
            return false;
        isp.completeEnable();
        return true;
    }

    // One byte clocked by hand with any SCK timing: MOSI set, lowMs, SCK up, highMs, MISO
    // sampled, SCK down. Returns the byte read.
    int clockByte(std::uint8_t value, double lowMs, double highMs)
    {
        int reply = 0;
        for (int mask = 0x80; mask != 0; mask >>= 1) {
            com.setRts((value & mask) ? 0 : 1);
            clock.advance(lowMs);
            com.setTxd(false);
            clock.advance(highMs);
            reply = reply * 2 + (com.cts() ? 0 : 1);
            com.setTxd(true);
        }
        return reply;
    }
    std::array<int, 4> instruction(std::array<std::uint8_t, 4> bytes, double lowMs = 0.15, double highMs = 0.15)
    {
        std::array<int, 4> replies {};
        for (std::size_t i = 0; i < 4; ++i)
            replies[i] = clockByte(bytes[i], lowMs, highMs);
        return replies;
    }
    // The fourth byte of a read instruction, through the program's own primitive.
    int read(std::uint8_t a, std::uint8_t b, std::uint8_t c)
    {
        for (auto byte : {a, b, c, std::uint8_t {0}})
            isp.ispTransfer(byte);
        return isp.ispReply;
    }

    Station station;
    TestClock& clock = static_cast<TestClock&>(station.clock());
    VirtualKit& kit = station.kit();
    VirtualChip* chip = &station.chip();
    Rscom& com = station.com();
    AdapterChoice& adapter = station.adapter();
    Isp isp {com};
};

} // namespace korvalin::test
