/*
 * Builds the Upload tab: a read-only fixed-pitch listing, buttons to load and reload a HEX file,
 * status, progress, verify and speed controls, and a check box for automatic upload. The panel
 * owns run_ and gives it hooks as lambdas to ask for a file, show status, progress, listing and
 * detail, read the verify and speed choices, and report a file read, which goes on to AutoUpload.
 * A timer runs only while the check box is on and asks AutoUpload each PollMs whether the file is
 * due, then reloads and stamps the window title. The dialog helpers add a named samples entry and
 * widen the columns.
 */
#include "upload/uploadpanel.h"

#include "isp/cyclecontrols.h"
#include "isp/cyclegate.h"
#include "serial/rscom.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

namespace korvalin {

namespace {

// The sidebar names a folder by its file name ("korvalin", "samples"), and names it again
// whenever the file system model reports on it: give the entry its own name, and again after
// each such report.
void nameSidebarEntry(QFileDialog& dialog, const QUrl& url, const QString& name)
{
    // The sidebar is looked up by object name; without it, as in a native dialog, nothing is
    // renamed.
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    QAbstractItemModel* model = sidebar ? sidebar->model() : nullptr;
    if (!model)
        return;
    const auto rename = [model, url, name] {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            // Entries are matched by the URL stored under Qt::UserRole + 1; the name is only set
            // when it differs, so the setData call does not run again from its own dataChanged
            // report.
            if (index.data(Qt::UserRole + 1).toUrl() == url && index.data().toString() != name)
                model->setData(index, name, Qt::DisplayRole);
        }
    };
    rename();
    // The sidebar is the context object, so the connection ends with it.
    QObject::connect(model, &QAbstractItemModel::dataChanged, sidebar, rename);
}

} // namespace

UploadPanel::UploadPanel(Rscom& com, Isp& isp, CycleGate& gate, QWidget* parent)
    : QFrame(parent)
    , run_(com, isp, gate)
    , gate_(gate)
    , auto_(com.clock())
{
    setGeometry(0, 24, 489, 337);
    hexListing = new QPlainTextEdit(this);
    hexListing->setGeometry(8, 8, 385, 297);
    hexListing->setReadOnly(true);
    hexListing->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Fixed pitch, so that the bytes of record and continuation lines stand in columns.
    // Courier where the system has it, else a monospace of the same metrics (Liberation Mono
    // matches Courier New's advance widths), so the listing's columns keep their width.
    QFont fixed(QStringLiteral("Courier"));
    fixed.setFamilies({QStringLiteral("Courier"), QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
        QStringLiteral("Nimbus Mono PS")});
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setPixelSize(11);
    hexListing->setFont(fixed);

    loadHexButton = new QPushButton(QStringLiteral("Load Hex"), this);
    loadHexButton->setGeometry(401, 8, 80, 33);
    reloadButton = new QPushButton(QStringLiteral("Reload"), this);
    reloadButton->setGeometry(401, 49, 80, 33);
    statusBox = new QLineEdit(QStringLiteral(" "), this);
    statusBox->setGeometry(401, 98, 80, 21);
    statusBox->setReadOnly(true);
    progressBar = new QProgressBar(this);
    progressBar->setGeometry(401, 127, 80, 17);
    // 0 to 10 only until the run sets the page count through setProgressMax.
    progressBar->setRange(0, 10);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    verifyBox = new QCheckBox(QStringLiteral("Prüfen"), this);
    verifyBox->setGeometry(401, 152, 80, 21);
    speedBox = new QComboBox(this);
    speedBox->addItems({QStringLiteral("wie vorgegeben"), QStringLiteral("schnell")});
    speedBox->setGeometry(401, 178, 80, 23);
    speedBox->setToolTip(QStringLiteral("schnell: Wartezeiten nach Datenblatt, immer mit Prüfung"));
    // Widens the popup list, 80 pixels being too narrow for "wie vorgegeben", plus room for a
    // scroll bar.
    speedBox->view()->setMinimumWidth(speedBox->view()->sizeHintForColumn(0) + 16);
    detailLabel = new QLabel(this);
    detailLabel->setGeometry(401, 206, 80, 123);
    detailLabel->setWordWrap(true);
    detailLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    autoUploadBox = new QCheckBox(QStringLiteral("Automatisch hochladen, wenn die Datei sich ändert"), this);
    autoUploadBox->setGeometry(8, 311, 385, 19);
    autoUploadTimer = new QTimer(this);
    autoUploadTimer->setInterval(AutoUpload::PollMs);
    connect(autoUploadTimer, &QTimer::timeout, this, &UploadPanel::autoUploadTick);
    // Polling runs only while the box is checked; unchecking stops it, so no later tick uploads.
    connect(autoUploadBox, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            autoUploadTimer->start();
        else
            autoUploadTimer->stop();
    });

    auto& hooks = run_.hooks;
    hooks.chooseFile = [this](const QString& lastFile) { return chooseHexFile(lastFile); };
    hooks.processMessages = [] { QCoreApplication::processEvents(); };
    hooks.showStatus = [this](const QString& text) { statusBox->setText(text); };
    hooks.showCaption = [this](const QString& name) { window()->setWindowTitle(QDir::toNativeSeparators(name)); };
    hooks.showListing = [this](const QStringList& lines) { showListing(lines); };
    hooks.fileRead = [this](const QString& file) {
        // fileRead_ tells reloadFromAnywhere that this reload actually read a file.
        fileRead_ = true;
        auto_.read(std::filesystem::path(file.toStdU16String()));
    };
    // A range of 0 to 0 is Qt's busy animation; an image without pages is an empty bar.
    hooks.setProgressMax = [this](int pages) { progressBar->setMaximum(std::max(pages, 1)); };
    hooks.setProgressPosition = [this](int position) { progressBar->setValue(position); };
    hooks.verify = [this] { return verifyBox->isChecked(); };
    hooks.fast = [this] { return speedBox->currentIndex() == 1; };
    hooks.fastFailed = [this] { speedBox->setCurrentIndex(0); };
    hooks.showDetail = [this](const QString& text) { detailLabel->setText(text); };
    // Shows the listing HexImage starts with before any file is read.
    showListing(run_.image.listing);

    connect(loadHexButton, &QPushButton::clicked, this, &UploadPanel::loadHex);
    connect(reloadButton, &QPushButton::clicked, this, &UploadPanel::reload);
    // Load, reload, verify and speed are blocked while a cycle holds the gate, so the image and
    // settings cannot change during programming.
    DisableDuringCycles(gate, {loadHexButton, reloadButton, verifyBox, speedBox});
}

void UploadPanel::reloadFromAnywhere(const QString& what)
{
    // Cleared first, so only a read during this very reload counts.
    fileRead_ = false;
    run_.reload();
    if (!fileRead_ || run_.image.hexFile.isEmpty())
        return; // a cycle was running, or nothing had been loaded
    // Title example: the file's native path, " – automatisch hochgeladen: ", the status box text
    // and the time as "(HH:mm:ss)".
    window()->setWindowTitle(QDir::toNativeSeparators(run_.image.hexFile) + QStringLiteral(" – ") + what
        + QStringLiteral(": ") + statusBox->text().trimmed() + QStringLiteral(" (")
        + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(')'));
}

void UploadPanel::autoUploadTick()
{
    // While the gate is busy, due returns false and keeps the change for a later tick.
    if (auto_.due(gate_.busy()))
        reloadFromAnywhere(QStringLiteral("automatisch hochgeladen"));
}

std::optional<QString> UploadPanel::chooseHexFile(const QString& lastFile)
{
    // With no earlier file the dialog opens in its default folder.
    const QString folder = lastFile.isEmpty() ? QString() : QFileInfo(lastFile).absolutePath();
    const std::unique_ptr<QFileDialog> dialog
        = NewHexFileDialog(this, folder, SamplesFolder(QCoreApplication::applicationDirPath()));
    // A cancelled dialog or an empty selection means no file.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

QString SamplesFolder(const QString& programDir)
{
    // bin/korvalin beside share/korvalin; <build>/app/korvalin beside <build>/samples.
    for (const char* relative : {"../share/korvalin", "../samples"}) {
        // programDir is the executable's folder; the first of the two that exists wins, returned
        // as its canonical path.
        const QFileInfo folder(QDir(programDir).filePath(QLatin1String(relative)));
        if (folder.isDir())
            return folder.canonicalFilePath();
    }
    return {};
}

std::unique_ptr<QFileDialog> NewHexFileDialog(QWidget* parent, const QString& folder, const QString& samples)
{
    auto dialog = std::make_unique<QFileDialog>(
        parent, QString(), folder, QStringLiteral("Intel-HEX (*.hex *.HEX);;Alle Dateien (*)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!samples.isEmpty()) {
        // Sidebar entries can only be added and renamed in Qt's own dialog, so the native one is
        // given up while a samples folder exists.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        const QUrl url = QUrl::fromLocalFile(samples);
        dialog->setSidebarUrls(dialog->sidebarUrls() << url);
        nameSidebarEntry(*dialog, url, QStringLiteral("Beispiele"));
    }
    // Qt's own dialog opens with columns so narrow that sizes, types and dates are cut to
    // "..."; a native dialog has no such view and takes no size from here.
    dialog->resize(HexFileDialogSize);
    // Without Qt's own dialog no tree view is found and the columns are left as they are.
    if (auto* view = dialog->findChild<QTreeView*>()) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    return dialog;
}

void UploadPanel::showListing(const QStringList& lines)
{
    // Replaces the whole text at once; the listing is always handed over complete.
    hexListing->setPlainText(lines.join(QLatin1Char('\n')));
    // Like lines added one by one: the newest, a refusal among them, stays in view.
    hexListing->moveCursor(QTextCursor::End);
    hexListing->moveCursor(QTextCursor::StartOfBlock);
    hexListing->ensureCursorVisible();
}

} // namespace korvalin
