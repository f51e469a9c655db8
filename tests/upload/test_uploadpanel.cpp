// The "Upload" tab in the main window on COM9, the virtual kit: what the user sees of a run.

#include "app/mainwindow.h"
#include "app/settings.h"
#include "isp/portspanel.h"
#include "tests/support/kitbench.h"
#include "tests/upload/hexfixtures.h"
#include "upload/uploadpanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace korvalin;
using namespace korvalin::test;

namespace {

// Holds the main window built on a virtual kit in a temporary folder, with the dialog answered
// from `answer` and the run observed through the panel's hooks. Members are built in declaration
// order, so `bench` exists before the constructor body builds the window on its port and gate.
struct Window {
    explicit Window(const QTemporaryDir& dir)
        : bench(dir.path().toStdString())
    {
        // The settings file names COM9 with a CR LF line end. It is written and closed before the
        // window is built, so it is already on disk when MainWindow starts.
        QFile settings(dir.filePath(QString::fromLatin1(SettingsFileName)));
        settings.open(QIODevice::WriteOnly);
        settings.write("COM9\r\n");
        settings.close();
        form = std::make_unique<MainWindow>(bench.com, bench.station.gate(), dir.path());
        panel = form->uploadPanel;
        auto& hooks = panel->upload().hooks;
        // Records RTS, DTR and break at the moment the dialog would be open, then returns
        // `answer`. An empty `answer` plays a cancelled dialog.
        hooks.chooseFile = [this](const QString&) {
            linesAtDialog = {bench.kit.rts(), bench.kit.dtr(), bench.kit.breakOn()};
            return answer;
        };
        // Watch the window at every point where it handles its messages.
        const auto process = hooks.processMessages;
        // Wraps the panel's own processMessages and still calls it last, so the window keeps
        // handling its events while the test looks at the buttons and the bar at every call.
        hooks.processMessages = [this, process] {
            // With `|=`, one sighting of an enabled button anywhere in the run is enough to fail
            // the check after the run.
            buttonsEnabledDuringRun |= panel->loadHexButton->isEnabled() || panel->reloadButton->isEnabled();
            progressSeen.push_back(panel->progressBar->value());
            process();
        };
    }
    KitBench bench;
    std::unique_ptr<MainWindow> form;
    UploadPanel* panel;
    std::optional<QString> answer;
    bool buttonsEnabledDuringRun = false;
    std::vector<int> progressSeen;
    std::array<bool, 3> linesAtDialog {}; // RTS, DTR, break while the dialog is open
};

} // namespace

class TestUploadPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startState();
    void loadHexShowsTheRun();
    void refusalShowsItsReason();
    void cancelLeavesTheWindowAsItWas();
    void hexDialogColumnsShowWholeEntries();
    void imageWithoutPagesShowsAnEmptyBar();
    void samplesInTheSidebar_data();
    void samplesInTheSidebar();
};

void TestUploadPanel::startState()
{
    QTemporaryDir dir;
    Window w(dir);
    // A fresh panel shows only its start lines in the listing, and nothing from any file.
    QCOMPARE(w.panel->hexListing->document()->blockCount(), ListingStartLines);
    QCOMPARE(w.panel->hexListing->font().pixelSize(), 11);
    // Courier, or a face with its metrics where the system has none.
    const QStringList courierLike {QStringLiteral("Courier"), QStringLiteral("Courier New"),
        QStringLiteral("Liberation Mono"), QStringLiteral("Nimbus Mono PS")};
    QVERIFY2(courierLike.contains(QFontInfo(w.panel->hexListing->font()).family()),
        qPrintable(QFontInfo(w.panel->hexListing->font()).family()));
    // Fixed pitch as it is drawn: every character of the listing takes the same width.
    const QFontMetricsF metrics(w.panel->hexListing->font());
    // A proportional face gives 'i' and 'W' different advances. Comparing each character with 'M'
    // catches that even where the family name matches.
    for (char c : {'i', 'W', '0', 'F', ' '})
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char(c)), metrics.horizontalAdvance(QLatin1Char('M')));
    // At rest the status box holds a single space, not an empty string.
    QCOMPARE(w.panel->statusBox->text(), QStringLiteral(" "));
    // Before any file the bar has a maximum of 10 and stands at 0.
    QCOMPARE(w.panel->progressBar->maximum(), 10);
    QCOMPARE(w.panel->progressBar->value(), 0);
    QCOMPARE(w.panel->loadHexButton->text(), QStringLiteral("Load Hex"));
    QCOMPARE(w.panel->reloadButton->text(), QStringLiteral("Reload"));
    // Every control inside the panel.
    for (QWidget* c : {static_cast<QWidget*>(w.panel->hexListing), static_cast<QWidget*>(w.panel->statusBox),
             static_cast<QWidget*>(w.panel->progressBar), static_cast<QWidget*>(w.panel->loadHexButton),
             static_cast<QWidget*>(w.panel->reloadButton)})
        QVERIFY(w.panel->rect().contains(c->geometry()));
}

void TestUploadPanel::loadHexShowsTheRun()
{
    QTemporaryDir dir;
    Window w(dir);
    w.form->showTab(MainWindow::Tab::Upload);
    w.answer = fixture("far.hex");
    // A real click on the button, so the run goes through the panel's own connection and not a
    // direct call.
    QTest::mouseClick(w.panel->loadHexButton, Qt::LeftButton);

    QCOMPARE(w.panel->statusBox->text(), QStringLiteral("   ok"));
    QCOMPARE(w.form->windowTitle(), fixture("far.hex"));
    // far.hex writes pages 0, 1, 2, 112 and 113, so the bar runs to page 113 plus one, which is
    // 114. The maximum stays there after the run, while the value returns to 0.
    QCOMPARE(w.panel->progressBar->maximum(), 114);
    QCOMPARE(w.panel->progressBar->value(), 0);
    // Since the bar ends at 0, the value 114 can only have been seen during the run.
    QVERIFY(std::find(w.progressSeen.begin(), w.progressSeen.end(), 114) != w.progressSeen.end());
    QVERIFY(!w.buttonsEnabledDuringRun);
    QVERIFY(w.panel->loadHexButton->isEnabled() && w.panel->reloadButton->isEnabled());
    // The window's receive poll is stopped by the run and is still stopped afterwards.
    QVERIFY(!w.form->receivePoll->isActive());
    QVERIFY(!w.form->portsPanel->pb0Box->isChecked());
    QVERIFY(!w.form->portsPanel->pb2Box->isChecked());
    // The boxes were checked from start-up: their handlers switched RTS and the break on
    // again while the dialog was open.
    QVERIFY((w.linesAtDialog == std::array<bool, 3> {true, false, true}));
    // After the run, all three lines are off again.
    QVERIFY(!w.bench.kit.dtr() && !w.bench.kit.rts() && !w.bench.kit.breakOn());

    const QStringList memo = w.panel->hexListing->toPlainText().split(QLatin1Char('\n'));
    // The value is the empty line and 15 records.
    QCOMPARE(memo.size(), 16); // the empty line and 15 records
    QCOMPARE(memo.value(0), QString());
    // Each listing row is a four-digit hex address, two spaces, then up to 16 bytes. The chip's
    // byte at 0x1C00 must match the first byte of this row.
    QCOMPARE(memo.value(10), QStringLiteral("1C00  11 22 33 44 55 66 77 88 99 AA BB CC DD EE 00 01"));
    // The last row is an address with a trailing space and no bytes.
    QCOMPARE(memo.value(15), QStringLiteral("0000 "));
    QCOMPARE(w.bench.chip->flash()[0x1C00], 0x11);
}

void TestUploadPanel::refusalShowsItsReason()
{
    QTemporaryDir dir;
    Window w(dir);
    w.answer = fixture("blink.hex");
    w.panel->loadHex();
    QCOMPARE(w.panel->statusBox->text(), QStringLiteral("   ok"));
    const QString listing = w.panel->hexListing->toPlainText();
    const auto flash = w.bench.chip->flash();

    // One data byte 00 at address 0: the byte sum is 01+00+00+00+00 = 0x01, so the right checksum
    // is 0x100 − 0x01 = 0xFF. The file says FE.
    HexFileOnDisk bad(crlf({":0100000000FE", EndRecord}));
    w.answer = bad.path();
    w.panel->loadHex();
    QCOMPARE(w.panel->statusBox->text(), QStringLiteral("  Fehler"));
    // Set apart from the listing before, named, and saying that the chip kept its program.
    QCOMPARE(w.panel->hexListing->toPlainText(),
        listing + QStringLiteral("\n\nDatei ") + QFileInfo(bad.path()).fileName()
            + QStringLiteral(":\nAbgelehnt, Zeile 1: Prüfsumme FE falsch, richtig FF\nChip unverändert"));
    QVERIFY(w.bench.chip->flash() == flash);
    // The caption takes the refused file's path even though nothing was written.
    QCOMPARE(w.form->windowTitle(), bad.path());
}

void TestUploadPanel::cancelLeavesTheWindowAsItWas()
{
    QTemporaryDir dir;
    Window w(dir);
    const QString caption = w.form->windowTitle();
    // An empty answer plays the Cancel button of the dialog.
    w.answer.reset();
    w.panel->loadHex();
    QCOMPARE(w.form->windowTitle(), caption);
    QCOMPARE(w.panel->statusBox->text(), QStringLiteral(" "));
    QCOMPARE(w.panel->hexListing->document()->blockCount(), ListingStartLines);
    // No file was ever loaded in this window, so the chip is still blank.
    QVERIFY(w.bench.chip->flashBlank());
    QVERIFY(!w.bench.kit.dtr() && !w.bench.kit.rts() && !w.bench.kit.breakOn());
    // The PB0 box is unchecked even though the run was cancelled: the boxes are cleared before the
    // dialog opens.
    QVERIFY(!w.form->portsPanel->pb0Box->isChecked());
}

void TestUploadPanel::hexDialogColumnsShowWholeEntries()
{
    // Qt's dialog restores its column layout from the user's settings and saves it there:
    // start from none, and leave the user's alone.
    QTemporaryDir settings;
    // Redirects user-scope native settings into a temporary folder that lives until the test ends,
    // so the dialog reads no stored column widths and writes none back.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QTemporaryDir dir;
    // A long name and a six-digit size make the name and size columns wider than their defaults.
    QFile hex(dir.filePath(QStringLiteral("lauflicht_mit_acht_leds_und_taster.hex")));
    QVERIFY(hex.open(QIODevice::WriteOnly));
    hex.write(QByteArray(123456, 'x'));
    hex.close();

    const std::unique_ptr<QFileDialog> dialog = NewHexFileDialog(nullptr, dir.path());
    auto* model = dialog->findChild<QFileSystemModel*>();
    auto* view = dialog->findChild<QTreeView*>();
    QVERIFY(model && view);
    // The spy is connected before `show()`, so a directory load that finishes at once is not
    // missed.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog->show();
    QVERIFY(loaded.wait());
    QCoreApplication::processEvents();
    QVERIFY(view->isVisible());
    const QHeaderView* header = view->header();
    const QAbstractItemView* cells = view; // QTreeView hides the widest-cell measure
    for (int column = 0; column < header->count(); ++column) {
        // Hidden columns have no width to check.
        if (header->isSectionHidden(column))
            continue;
        // A column is wide enough only if it fits both its widest cell and its header title.
        const int needed = std::max(cells->sizeHintForColumn(column), header->sectionSizeHint(column));
        QVERIFY2(header->sectionSize(column) >= needed,
            qPrintable(QStringLiteral("column %1: %2 < %3").arg(column).arg(header->sectionSize(column)).arg(needed)));
    }
}

void TestUploadPanel::imageWithoutPagesShowsAnEmptyBar()
{
    QTemporaryDir dir;
    Window w(dir);
    // A file with only the end record holds no data, so the run writes no page.
    HexFileOnDisk endOnly(crlf({EndRecord}));
    w.answer = endOnly.path();
    bool busyShown = false;
    const auto process = w.panel->upload().hooks.processMessages;
    // Captures by reference: `w` and `busyShown` outlive the call to loadHex below.
    w.panel->upload().hooks.processMessages = [&] {
        // Minimum and maximum 0 is Qt's busy animation, not an empty bar.
        busyShown |= w.panel->progressBar->maximum() == w.panel->progressBar->minimum();
        process();
    };
    w.panel->loadHex();
    QCOMPARE(w.panel->statusBox->text(), QStringLiteral("   ok"));
    QVERIFY(!busyShown);
    // After the run the bar still has a real range and stands empty at 0.
    QVERIFY(w.panel->progressBar->maximum() > w.panel->progressBar->minimum());
    QCOMPARE(w.panel->progressBar->value(), 0);
}

void TestUploadPanel::samplesInTheSidebar_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("samples"); // relative to the temporary folder; empty for none
    // Each row lists the folders to create, with the program in the first of them, and the folder
    // where the samples should be found.
    QTest::newRow("installed") << QStringList {"usr/bin", "usr/share/korvalin"} << "usr/share/korvalin";
    QTest::newRow("build tree") << QStringList {"build/app", "build/samples"} << "build/samples";
    // No samples folder exists next to the program, so nothing is expected.
    QTest::newRow("neither") << QStringList {"opt/bin"} << QString();
}

void TestUploadPanel::samplesInTheSidebar()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, samples);
    // Qt's dialog keeps its sidebar in the user's settings: leave the user's alone.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QTemporaryDir dir;
    for (const auto& f : folders)
        QVERIFY(QDir(dir.path()).mkpath(f));
    const QString programDir = dir.filePath(folders.first());
    const QString found = SamplesFolder(programDir);
    // Compared with the canonical path, because the temporary folder's path may pass through
    // symbolic links.
    QCOMPARE(found, samples.isEmpty() ? QString() : QFileInfo(dir.filePath(samples)).canonicalFilePath());
    // Without a samples folder there is nothing to show in the sidebar.
    if (found.isEmpty())
        return;

    const std::unique_ptr<QFileDialog> dialog = NewHexFileDialog(nullptr, programDir, found);
    QVERIFY(dialog->sidebarUrls().contains(QUrl::fromLocalFile(found)));
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    auto* model = dialog->findChild<QFileSystemModel*>();
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog->show();
    // The wait's result is not checked. The sidebar is read after up to 2000 ms either way.
    loaded.wait(2000);
    QCoreApplication::processEvents();
    QStringList names;
    // Collects the display text of every sidebar row, so a failure message can list them.
    for (int row = 0; row < sidebar->model()->rowCount(); ++row)
        names << sidebar->model()->index(row, 0).data().toString();
    QVERIFY2(names.contains(QStringLiteral("Beispiele")), qPrintable(names.join(", ")));
}

QTEST_MAIN(TestUploadPanel)
#include "test_uploadpanel.moc"
