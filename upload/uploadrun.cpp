#include "upload/uploadrun.h"

#include "isp/chipreader.h"
#include "isp/cyclegate.h"
#include "isp/isp.h"
#include "isp/verify.h"
#include "serial/noport.h"
#include "serial/rscom.h"

namespace korvalin {

namespace {

// Both buttons erase the whole image before reading. Erasing only the lower half on
// "Reload" would leave an earlier version's bytes in the gaps of a file that has shrunk,
// and they would be written into the chip with it.
constexpr int EraseLength = FlashImageSize - 1;

// SCK phases of "schnell", in the chip's clock cycles: the datasheet asks for more than two.
constexpr double FastPhaseCycles = 4;
constexpr double FastStartUpMs = 70;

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
    call(hooks.showDetail, QString());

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
    if (com_.handle() != Rscom::Handle::Open) {
        // Without a port no chip can answer: say so, rather than let it look like a dead kit.
        call(hooks.showStatus, UploadStatus::Failed);
        call(hooks.showDetail, QString::fromUtf8(NoPortText));
        call(hooks.setProgressPosition, 0);
        return false;
    }
    const Rscom::LineTime lineTime(com_);
    const bool fast = hooks.fast && hooks.fast();
    const bool verify = fast || (hooks.verify && hooks.verify());
    call(hooks.showDetail, QString());
    QString detail;
    Pass pass = Pass::NoAnswer;
    bool fellBack = false;
    if (fast) {
        pass = writeAndCheck(true, true, detail);
        if (pass == Pass::Mismatch) {
            fellBack = true;
            // Written too fast for this chip or line: again at the fixed timing, which is
            // what the learner sees from now on.
            call(hooks.fastFailed);
            call(hooks.showStatus, UploadStatus::Cleared);
            call(hooks.showDetail, QStringLiteral("schnell misslungen, wie vorgegeben wiederholt"));
            const QString fastDetail = detail;
            detail.clear();
            pass = writeAndCheck(false, true, detail);
            if (detail.isEmpty())
                detail = fastDetail.isEmpty() ? QString() : QStringLiteral("schnell: ") + fastDetail;
            detail = QStringLiteral("schnell misslungen, wie vorgegeben wiederholt")
                + (detail.isEmpty() ? QString() : QStringLiteral("\n") + detail);
        }
    } else {
        pass = writeAndCheck(false, verify, detail);
    }
    if (pass == Pass::Lost)
        return false;
    if (isp_.slowedDown())
        detail += (detail.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromLatin1(SlowPaceNote);
    call(hooks.showDetail, detail);
    finishRun(pass, fast && pass == Pass::Ok && !fellBack);
    return pass != Pass::NoAnswer;
}

UploadRun::Pass UploadRun::writeAndCheck(bool fast, bool verify, QString& detail)
{
    // A device that went away ends the run at once: the remaining pages and waits would only
    // delay the "  Fehler".
    const auto lost = [this] {
        if (!com_.portLost())
            return false;
        call(hooks.showStatus, UploadStatus::Failed);
        call(hooks.setProgressPosition, 0);
        isp_.setFastPhase(0);
        return true;
    };
    isp_.setFastPhase(0);
    const bool ok = isp_.enterFindingPace();
    if (lost())
        return Pass::Lost;
    call(hooks.showStatus, ok ? UploadStatus::Answered : UploadStatus::Failed);
    gate_.progress();
    call(hooks.processMessages);
    if (!ok)
        return Pass::NoAnswer;
    isp_.completeEnable();
    if (fast) {
        // The chip's clock sets how short SCK's phases may be: more than two of its cycles.
        const auto hz = CpuHz(ReadFuses(isp_).low);
        if (hz)
            isp_.setFastPhase(FastPhaseCycles * 1000.0 / *hz);
    }
    isp_.chipErase();
    if (lost())
        return Pass::Lost;
    if (!isp_.fast())
        com_.sleepMillis(10);
    const int pages = PageCount(image.ImageTop);
    if (!isp_.fast())
        com_.sleepMillis(100);
    call(hooks.setProgressMax, pages);
    for (int p = 0; p < pages; ++p) {
        // The erase left every page at 0xFF already.
        if (image.pageBlank(p))
            continue;
        if (lost())
            return Pass::Lost;
        const auto* page = &image.FlashImage[static_cast<std::size_t>(p * PageBytes)];
        for (int j = 0; j < PageWords; ++j)
            isp_.loadPageWord(j, page[2 * j], page[2 * j + 1]);
        isp_.writePage(p * PageWords);
        if (!isp_.fast())
            com_.sleepMillis(30);
        call(hooks.setProgressPosition, p + 1);
        gate_.progress();
        call(hooks.processMessages);
        com_.portPurge();
    }
    if (lost())
        return Pass::Lost;
    VerifyResult check;
    if (verify) {
        for (int p = 0; p < pages; ++p) {
            if (image.pageBlank(p))
                continue;
            VerifyPage(
                isp_, p, std::span(&image.FlashImage[static_cast<std::size_t>(p * PageBytes)], PageBytes), check);
            call(hooks.processMessages);
            if (lost())
                return Pass::Lost;
        }
    }
    isp_.setFastPhase(0);
    detail = QString::fromStdString(check.text());
    return check.ok() ? Pass::Ok : Pass::Mismatch;
}

void UploadRun::finishRun(Pass pass, bool fast)
{
    if (fast) {
        // The program starts after the longest start-up the fuses can ask for, 64 ms and 14
        // clocks; the fixed timing's two half-second pauses are for the learner's eye.
        isp_.leaveProgramming(false);
        com_.waitMillis(FastStartUpMs);
        call(hooks.showStatus, UploadStatus::Ok);
        com_.setDtr(false);
        call(hooks.setProgressPosition, 0);
        return;
    }
    if (pass == Pass::Ok) {
        isp_.leaveProgramming(false);
        com_.waitMillis(10);
        com_.waitMillis(200);
        com_.sleepMillis(500);
        call(hooks.showStatus, UploadStatus::Ok);
    } else if (pass == Pass::Mismatch) {
        call(hooks.showStatus, UploadStatus::Failed);
    }
    isp_.leaveProgramming(false);
    com_.waitMillis(200);
    com_.sleepMillis(500);
    com_.setDtr(false);
    call(hooks.setProgressPosition, 0);
}

void UploadRun::release()
{
    // Nothing was programmed: free the lines the preparation may have left on, and go.
    isp_.leaveProgramming(false);
    call(hooks.setProgressPosition, 0);
}

} // namespace korvalin
