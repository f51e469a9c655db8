#pragma once

#include "upload/autoupload.h"
#include "upload/uploadrun.h"

#include <QFrame>
#include <QSize>

#include <memory>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QPushButton;

namespace korvalin {

class CycleGate;
class Isp;
class Rscom;

// The "Upload" tab: the HEX listing, progress, status and the two upload buttons.
class UploadPanel : public QFrame {
    Q_OBJECT
public:
    UploadPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent);

    QPlainTextEdit* hexListing;
    QProgressBar* progressBar;
    QLineEdit* statusBox;
    QPushButton* loadHexButton;
    QPushButton* reloadButton;
    // "Prüfen": every written page is read back.
    QCheckBox* verifyBox;
    // "wie vorgegeben" (index 0) or "schnell" (index 1).
    QComboBox* speedBox;
    // What the status box has no room for: no port, the first difference, a slow pace, a fallback.
    QLabel* detailLabel;
    // "Automatisch hochladen, wenn die Datei sich ändert": a rewritten file goes into the chip
    // at once, whichever tab shows.
    QCheckBox* autoUploadBox;
    QTimer* autoUploadTimer;

    // The run behind the buttons; the window supplies the hooks for the receive poll and the Ports
    // tab, tests replace the file dialog.
    UploadRun& upload() { return run_; }

    void loadHex() { run_.loadHex(); }
    void reload() { run_.reload(); }
    // "Reload" from elsewhere than the tab (F5, or the file changed): the outcome goes into the
    // window's title too, where the learner on another tab sees it.
    void reloadFromAnywhere(const QString& what);
    // Asks whether the file has changed, and uploads it if so.
    void autoUploadTick();

private:
    std::optional<QString> chooseHexFile(const QString& lastFile);
    void showListing(const QStringList& lines);

    UploadRun run_;
    CycleGate& gate_;
    AutoUpload auto_;
    bool fileRead_ = false;
};

// The sample programs beside a program in `programDir`: share/korvalin when installed, the
// build's samples folder when run from the build tree; empty when there is neither.
QString SamplesFolder(const QString& programDir);

// The file dialog of "Load Hex", opening in folder, with "Beispiele" for the samples folder
// in its sidebar when there is one. Qt's own dialog: a native one takes no sidebar entries.
inline constexpr QSize HexFileDialogSize(760, 460);
std::unique_ptr<QFileDialog> NewHexFileDialog(QWidget* parent, const QString& folder, const QString& samples = {});

} // namespace korvalin
