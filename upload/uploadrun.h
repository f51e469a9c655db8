#pragma once

#include "upload/heximage.h"

#include <QString>

#include <functional>
#include <optional>

namespace korvalin {

class CycleGate;
class Isp;
class Rscom;

// The status texts of the "Upload" tab, blanks counted.
namespace UploadStatus {
inline const QString Cleared = QStringLiteral(" ");
inline const QString Answered = QStringLiteral("    ........");
inline const QString Ok = QStringLiteral("   ok");
inline const QString Failed = QStringLiteral("  Fehler");
} // namespace UploadStatus

// "Load Hex" and "Reload": read a HEX file into the image and write it into the chip page
// by page. Knows no widget: what it shows and what it asks goes through the hooks.
class UploadRun {
public:
    UploadRun(Rscom& com, Isp& isp, CycleGate& gate);

    HexImage image;

    struct Hooks {
        // Stops the receive poll, so that it does not read the line while it is moved.
        std::function<void()> stopReceiveTimer;
        // Unchecks the Ports tab's two driving boxes; their handlers move RTS and the break.
        std::function<void()> uncheckPortsBoxes;
        // The file-open dialog: the chosen file, or nullopt when it was cancelled.
        std::function<std::optional<QString>(const QString& lastFile)> chooseFile;
        // Lets the window repaint and handle input in the middle of a run.
        std::function<void()> processMessages;
        std::function<void(const QString&)> showStatus;
        std::function<void(const QString&)> showCaption;
        std::function<void(const QStringList&)> showListing;
        // The file has just been read, sound or not: what the chip will hold comes from it.
        std::function<void(const QString&)> fileRead;
        std::function<void(int)> setProgressMax;
        std::function<void(int)> setProgressPosition;
        // "Prüfen": every written page is read back before "   ok".
        std::function<bool()> verify;
        // "schnell": the datasheet's timing at the chip's clock, always verified.
        std::function<bool()> fast;
        // "schnell" failed and the run was repeated at the fixed timing: back to it.
        std::function<void()> fastFailed;
        // Why the status is what it is, beside it, where the status alone would mislead: no
        // port, a verification difference, a slow pace. An empty text takes the last one away.
        std::function<void(const QString&)> showDetail;
    };
    Hooks hooks;

    void loadHex(); // "Load Hex"
    void reload(); // "Reload"

private:
    // Writes the image held now into the chip: enable, erase, every page that holds data.
    // Returns whether the chip answered.
    bool programImage();
    // Enable, erase, write and, with `verify`, read back: one pass of programImage, at the
    // fixed timing or the fast one. `detail` gets the first difference.
    enum class Pass { Ok, NoAnswer, Mismatch, Lost };
    Pass writeAndCheck(bool fast, bool verify, QString& detail);
    // Shows the result and releases the chip; after a fast pass that was right at once,
    // without the fixed timing's pauses.
    void finishRun(Pass pass, bool fast);

    enum class Source { AskForFile, SameFile };
    void run(Source source);
    void release();
    template<class Hook, class... A> static void call(const Hook& hook, const A&... args)
    {
        if (hook)
            hook(args...);
    }

    Rscom& com_;
    Isp& isp_;
    CycleGate& gate_;
};

} // namespace korvalin
