// The program started in a folder where a chip file or the settings file is not what its name
// promises: what it says after the window shows, and what is left of each file after an
// upload and the exit.

#include "app/mainwindow.h"
#include "app/settings.h"
#include "tests/support/filecontents.h"
#include "tests/support/kitbench.h"
#include "tests/support/specialfile.h"
#include "tests/upload/hexfixtures.h"
#include "upload/uploadpanel.h"
#include "upload/uploadrun.h"

#include "storage/filewriter.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

using namespace korvalin;
using namespace korvalin::test;
namespace fs = std::filesystem;

namespace {

// The program as main() puts it together, on the test clock, with COM9 on the virtual kit.
struct App {
    explicit App(const fs::path& dir)
        : station(KitOnlySetup(dir))
    {
        form = std::make_unique<MainWindow>(station.com(), station.gate(), QString::fromStdString(dir.string()));
        station.chip().onStorageError
            = [this](const std::string& e) { form->reportStorageError(QString::fromStdString(e)); };
        form->reportError = [this](const QString& text) { errors << text; };
        form->reportStartup = [this](const QString& text) { startup << text; };
        form->show();
        form->attachVirtualKit(station);
        QCoreApplication::processEvents(); // the start-up report comes on the first turn
    }
    QString upload(const QString& hex)
    {
        auto& run = form->uploadPanel->upload();
        run.hooks.chooseFile = [hex](const QString&) { return std::optional<QString>(hex); };
        QString status;
        const auto show = run.hooks.showStatus;
        run.hooks.showStatus = [&](const QString& s) {
            status = s;
            if (show)
                show(s);
        };
        run.loadHex();
        run.hooks.showStatus = show;
        return status;
    }

    Station station;
    std::unique_ptr<MainWindow> form;
    QStringList errors;
    QStringList startup;
};

struct FileKind {
    const char* name;
    int size; // 0: no fixed size (the settings file)
    const char* instead;
};
const FileKind Files[] = {
    {VirtualChip::FlashFileName, VirtualChip::FlashBytes, "der Chip ist leer"},
    {VirtualChip::FusesFileName, 3, "die Fuses sind ab Werk eingestellt"},
    {VirtualChip::EepromFileName, VirtualChip::EepromBytes, "das EEPROM ist leer"},
    {VirtualChip::LockFileName, 1, "keine Lock-Bits gesetzt"},
    {SettingsFileName, 0, "es gilt COM2"},
};

// A sound file of each kind: what a link points to, and what the unreadable one holds.
std::string soundContent(const FileKind& f)
{
    if (f.size == 0)
        return "COM9\r\n";
    if (f.name == std::string(VirtualChip::FusesFileName))
        return std::string("\x62\xDF\xFF", 3);
    return std::string(static_cast<std::size_t>(f.size), f.size == 1 ? '\xFF' : '\x5A');
}

} // namespace

class TestHostileFolders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startUploadExit_data()
    {
        QTest::addColumn<int>("file");
        QTest::addColumn<QString>("kind");
        for (int i = 0; i < int(std::size(Files)); ++i) {
            for (const char* kind : {"fifo", "dir", "device link", "regular link", "empty", "wrong size", "unreadable",
                     "write-protected"}) {
                if (Files[i].size == 0 && kind == std::string("wrong size"))
                    continue;
                QTest::addRow("%s %s", Files[i].name, kind) << i << QString::fromLatin1(kind);
            }
        }
    }
    void startUploadExit()
    {
        QFETCH(int, file);
        QFETCH(QString, kind);
        const FileKind& f = Files[file];
        const bool settings = f.size == 0;
        QTemporaryDir tmp;
        const fs::path dir = tmp.path().toStdString();
        const fs::path path = dir / f.name;
        const fs::path aside = dir / (std::string(f.name) + ".bad");
        const fs::path elsewhere = dir / "elsewhere";
        fs::create_directory(elsewhere);
        if (!settings)
            std::ofstream(dir / SettingsFileName, std::ios::binary) << "COM9\r\n";

        std::string reason; // empty: the file is used, nothing is said
        std::string original;
        if (kind == "fifo") {
            QVERIFY(MakeSpecialFile(path, "fifo"));
            reason = "eine FIFO";
        } else if (kind == "dir") {
            QVERIFY(MakeSpecialFile(path, "dir"));
            reason = "ein Verzeichnis";
        } else if (kind == "device link") {
            fs::create_symlink("/dev/null", path);
            reason = "Verknüpfung auf /dev/null, ein Gerät";
        } else if (kind == "regular link") {
            std::ofstream(elsewhere / f.name, std::ios::binary) << soundContent(f);
            fs::create_symlink(elsewhere / f.name, path);
        } else if (kind == "empty" || kind == "wrong size") {
            // Far too long: the size told is the file's, not as far as it was read.
            original = kind == "empty" ? std::string() : std::string(static_cast<std::size_t>(f.size + 808), '\x5A');
            std::ofstream(path, std::ios::binary) << original;
            if (!settings)
                reason = std::to_string(original.size()) + " Bytes statt " + std::to_string(f.size) + ", als "
                    + aside.filename().string() + " beiseitegelegt";
        } else if (kind == "unreadable") {
            // Root reads a file whatever its permissions say: the read fails by injection.
            original = soundContent(f);
            std::ofstream(path, std::ios::binary) << original;
            InjectedReadFaults().unreadableName = f.name;
            reason = settings ? "nicht lesbar (keine Berechtigung)"
                              : "nicht lesbar, als " + aside.filename().string() + " beiseitegelegt";
        } else if (kind == "write-protected") {
            original = soundContent(f);
            std::ofstream(path, std::ios::binary) << original;
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        const auto readable = qScopeGuard([] { InjectedReadFaults() = {}; });
        const auto typeBefore = fs::symlink_status(path).type();

        {
            App app(dir);
            const QStringList expected = reason.empty()
                ? QStringList()
                : QStringList {QStringLiteral("Beim Start wurden Dateien nicht verwendet:\n")
                    + QString::fromStdString(std::string(f.name) + ": " + reason + "; " + f.instead)};
            QCOMPARE(app.startup, expected);
            InjectedReadFaults() = {};

            const QString status = app.upload(fixture("blink.hex"));
            // Settings that name no port leave nothing to upload through.
            const bool namesCom9 = !settings || kind == "regular link" || kind == "write-protected";
            QCOMPARE(status, namesCom9 ? QStringLiteral("   ok") : QStringLiteral("  Fehler"));
            // An upload saves flash, EEPROM (erased with it) and lock bits, not the fuses.
            const bool written = !settings && f.name != std::string(VirtualChip::FusesFileName);
            const bool special = kind == "fifo" || kind == "dir" || kind == "device link";
            const bool writeProtected = kind == "write-protected";
            if (written && (special || writeProtected)) {
                QCOMPARE(app.errors.size(), 1);
                QVERIFY2(app.errors[0].contains(QString::fromLatin1(f.name)), qPrintable(app.errors[0]));
                if (writeProtected)
                    QVERIFY2(app.errors[0].contains(QStringLiteral("schreibgeschützt")), qPrintable(app.errors[0]));
            } else {
                QCOMPARE(app.errors, QStringList());
            }
            QVERIFY(app.form->close());
            // The protected settings file is told at the exit, once.
            const bool told = (written && (special || writeProtected)) || (settings && writeProtected);
            QCOMPARE(app.errors.size(), told ? 1 : 0);
            if (writeProtected) {
                QCOMPARE(FileContents(path), original);
                QCOMPARE(fs::status(path).permissions() & fs::perms::all,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            }

            // Nothing special was replaced, nothing written through a link to it.
            QCOMPARE(fs::symlink_status(path).type(),
                kind == "empty" || kind == "wrong size" || kind == "unreadable"
                    ? (written || settings ? fs::file_type::regular : fs::file_type::not_found)
                    : typeBefore);
            QCOMPARE(fs::status("/dev/null").type(), fs::file_type::character);
            if (kind == "device link")
                QCOMPARE(fs::read_symlink(path), fs::path("/dev/null"));
            if (kind == "regular link") {
                // Written through: the link stays, the file it names holds what the chip holds.
                QCOMPARE(fs::read_symlink(path), elsewhere / f.name);
                const std::string now = FileContents(elsewhere / f.name);
                if (f.name == std::string(VirtualChip::FlashFileName))
                    QVERIFY(now == std::string(app.station.chip().flash().begin(), app.station.chip().flash().end()));
                else if (f.name == std::string(VirtualChip::EepromFileName))
                    QVERIFY(now == std::string(VirtualChip::EepromBytes, '\xFF'));
                else
                    QCOMPARE(now, soundContent(f));
            }
        }
        // What was moved aside keeps its bytes; the settings file is rewritten in place.
        const bool movedAside = kind == "empty" || kind == "wrong size" || kind == "unreadable";
        if (!settings && movedAside)
            QCOMPARE(FileContents(aside), original);
        if (settings && (kind == "empty" || kind == "regular link"))
            QCOMPARE(FileContents(kind == "empty" ? path : elsewhere / f.name),
                std::string(kind == "empty" ? "COM0\r\n" : "COM9\r\n"));
    }

    // The chip takes the new program, but its files cannot keep it: one message after the
    // upload, in German, for flash, EEPROM and lock bits alike.
    void fullDiskUploadIsToldOnce()
    {
        QTemporaryDir tmp;
        const fs::path dir = tmp.path().toStdString();
        std::ofstream(dir / SettingsFileName, std::ios::binary) << "COM9\r\n";
        App app(dir);
        InjectedWriteFaults().freeBytes = 0;
        const auto reset = qScopeGuard([] { InjectedWriteFaults() = {}; });
        QCOMPARE(app.upload(fixture("blink.hex")), QStringLiteral("   ok"));
        QCOMPARE(app.errors.size(), 1);
        const QString& text = app.errors[0];
        QVERIFY2(text.startsWith(QStringLiteral("Der Chip arbeitet mit dem neuen Inhalt")), qPrintable(text));
        for (const char* name : {VirtualChip::FlashFileName, VirtualChip::EepromFileName, VirtualChip::LockFileName})
            QVERIFY2(text.contains(QString::fromLatin1(name) + QStringLiteral(": der Datenträger ist voll")),
                qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("nach einem Neustart hat der Chip wieder das alte Programm")),
            qPrintable(text));
    }
};

QTEST_MAIN(TestHostileFolders)
#include "test_hostilefolders.moc"
