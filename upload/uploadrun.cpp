#include "upload/uploadrun.h"

#include "isp/cyclegate.h"
#include "isp/isp.h"
#include "serial/noport.h"
#include "serial/rscom.h"

namespace korvalin {

namespace {

// Both buttons erase the whole image before reading. Erasing only the lower half on
// "Reload" would leave an earlier version's bytes in the gaps of a file that has shrunk,
// and they would be written into the chip with it.
constexpr int EraseLength = FlashImageSize - 1;

} // namespace

UploadRun::UploadRun(Rscom& com, Isp& isp, CycleGate& gate)
    : com_(com)
    , isp_(isp)
    , gate_(gate)
{
}

void UploadRun::loadHex()
{
    run(Source::AskForFile);
}

void UploadRun::reload()
{
    run(Source::SameFile);
}

void UploadRun::run(Source source)
{
    if (gate_.busy())
        return;

    call(hooks.stopReceiveTimer);
    com_.setRts(false);
    com_.setDtr(false);
    com_.setTxd(false);
    // The boxes' own handlers may switch RTS and the break on again: the lines then show
    // what the boxes showed until the programming takes them over.
    call(hooks.uncheckPortsBoxes);
    // The dialog comes before the cycle: while the user chooses, the kit window goes on.
    std::optional<QString> chosen;
    if (source == Source::AskForFile)
        chosen = hooks.chooseFile ? hooks.chooseFile(image.hexFile) : std::nullopt;
    const CycleGate::Cycle cycle(gate_);
    if (!cycle)
        return;
    call(hooks.showStatus, UploadStatus::Cleared);
    call(hooks.showReason, QString());

    if (source == Source::AskForFile) {
        if (!chosen || chosen->isEmpty()) {
            release();
            return;
        }
        image.hexFile = *chosen;
        call(hooks.showCaption, *chosen);
    }
    const auto read = image.readHexFile(EraseLength, source == Source::SameFile);
    call(hooks.fileRead, image.hexFile);
    call(hooks.showListing, image.listing);
    call(hooks.processMessages);
    if (read != HexImage::ReadResult::Read) {
        // The chip keeps its program: only a file read whole and sound is written.
        call(hooks.showStatus, UploadStatus::Failed);
        release();
        return;
    }
    programImage();
}

bool UploadRun::programImage()
{
    // A device that went away ends the run at once: the remaining pages and waits would only
    // delay the "  Fehler".
    const auto lost = [this] {
        if (!com_.portLost())
            return false;
        call(hooks.showStatus, UploadStatus::Failed);
        call(hooks.setProgressPosition, 0);
        return true;
    };
    if (com_.handle() != Rscom::Handle::Open) {
        // Without a port no chip can answer: say so, rather than let it look like a dead kit.
        call(hooks.showStatus, UploadStatus::Failed);
        call(hooks.showReason, QString::fromUtf8(NoPortText));
        call(hooks.setProgressPosition, 0);
        return false;
    }
    const Rscom::LineTime lineTime(com_);
    const bool ok = isp_.enterProgramming();
    if (lost())
        return false;
    call(hooks.showStatus, ok ? UploadStatus::Answered : UploadStatus::Failed);
    gate_.progress();
    call(hooks.processMessages);
    if (ok) {
        isp_.completeEnable();
        isp_.chipErase();
        if (lost())
            return false;
        com_.sleepMillis(10);
        const int pages = PageCount(image.ImageTop);
        com_.sleepMillis(100);
        call(hooks.setProgressMax, pages);
        for (int p = 0; p < pages; ++p) {
            // The erase left every page at 0xFF already.
            if (image.pageBlank(p))
                continue;
            if (lost())
                return false;
            const auto* page = &image.FlashImage[static_cast<std::size_t>(p * PageBytes)];
            for (int j = 0; j < PageWords; ++j)
                isp_.loadPageWord(j, page[2 * j], page[2 * j + 1]);
            isp_.writePage(p * PageWords);
            com_.sleepMillis(30);
            call(hooks.setProgressPosition, p + 1);
            gate_.progress();
            call(hooks.processMessages);
            com_.portPurge();
        }
        if (lost())
            return false;
        isp_.leaveProgramming(false);
        com_.waitMillis(10);
        com_.waitMillis(200);
        com_.sleepMillis(500);
        call(hooks.showStatus, UploadStatus::Ok);
    }
    isp_.leaveProgramming(false);
    com_.waitMillis(200);
    com_.sleepMillis(500);
    com_.setDtr(false);
    call(hooks.setProgressPosition, 0);
    return ok;
}

void UploadRun::release()
{
    // Nothing was programmed: free the lines the preparation may have left on, and go.
    isp_.leaveProgramming(false);
    call(hooks.setProgressPosition, 0);
}

} // namespace korvalin
