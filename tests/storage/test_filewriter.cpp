// The one writer of the program's files, on a disk that fills up and in folders where a name
// is not what it promises.

#include "storage/filewriter.h"
#include "tests/support/filecontents.h"
#include "tests/support/specialfile.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fstream>
#include <sstream>

using namespace korvalin;
using korvalin::test::FileContents;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

class TestFileWriter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt 6.4's QSaveFile renamed an empty temporary file over the target when the last
    // write-out hit ENOSPC: the old content must survive every failure, and nothing be left.
    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("freeBytes");
        QTest::addColumn<int>("fsyncError");
        QTest::addColumn<QString>("reason");
        const QString full = QStringLiteral("der Datenträger ist voll");
        QTest::newRow("no byte free") << 0 << 0 << full;
        QTest::newRow("full in the middle") << 5000 << 0 << full;
        QTest::newRow("one byte short") << 8191 << 0 << full;
        QTest::newRow("full at the write-back (fsync)") << -1 << ENOSPC << full;
        QTest::newRow("I/O error at fsync") << -1 << EIO << QStringLiteral("Ein-/Ausgabefehler des Datenträgers");
    }
    void fullDiskKeepsTheOldFile()
    {
        QFETCH(int, freeBytes);
        QFETCH(int, fsyncError);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "VirtualKit.flash";
        const std::string old(8192, '\x5A');
        put(file, old);
        auto& faults = InjectedWriteFaults();
        if (freeBytes >= 0)
            faults.freeBytes = static_cast<std::uint64_t>(freeBytes);
        faults.fsyncError = fsyncError;
        const auto reset = qScopeGuard([] { InjectedWriteFaults() = {}; });

        const std::string fresh(8192, '\x11');
        const auto result = WriteFileSafely(file, fresh.data(), fresh.size());
        QCOMPARE(result.outcome, WriteResult::Outcome::Failed);
        QCOMPARE(QString::fromStdString(result.error), QString::fromStdString(file.string()) + ": " + reason);
        QVERIFY(FileContents(file) == old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList {QStringLiteral("VirtualKit.flash")});

        // With room again the same call succeeds.
        InjectedWriteFaults() = {};
        QVERIFY(WriteFileSafely(file, fresh.data(), fresh.size()));
        QVERIFY(FileContents(file) == fresh);
    }

    // A link to a regular file elsewhere: the file there is replaced, the link stays a link.
    // Anything else that is not a regular file is refused, and it and its link stay as they were.
    void linksAndSpecialFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: written
        QTest::newRow("link to a regular file") << "link"
                                                << "";
        QTest::newRow("directory") << "dir"
                                   << "ein Verzeichnis";
        QTest::newRow("FIFO") << "fifo"
                              << "eine FIFO";
        QTest::newRow("link to /dev/zero") << "zero"
                                           << "Verknüpfung auf /dev/zero, ein Gerät";
        QTest::newRow("link to /dev/null") << "null"
                                           << "Verknüpfung auf /dev/null, ein Gerät";
        QTest::newRow("link to a directory") << "dirlink"
                                             << "";
        QTest::newRow("dangling link") << "dangling"
                                       << "Verknüpfung ohne Ziel";
    }
    void linksAndSpecialFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path file = root / "Velotrix.ini";
        fs::create_directory(root / "elsewhere");
        const fs::path target = root / "elsewhere" / "real.ini";
        if (kind == "link") {
            put(target, "COM5\r\n");
            fs::create_symlink(target, file);
        } else if (kind == "null") {
            fs::create_symlink("/dev/null", file);
        } else if (kind == "dirlink") {
            fs::create_directory_symlink(root / "elsewhere", file);
            reason = QStringLiteral("Verknüpfung auf ") + QString::fromStdString((root / "elsewhere").string())
                + QStringLiteral(", ein Verzeichnis");
        } else if (kind == "dangling") {
            fs::create_symlink(root / "gone", file);
        } else {
            QVERIFY(test::MakeSpecialFile(file, kind.toStdString()));
        }
        const auto typeBefore = fs::symlink_status(file).type();
        const auto linkBefore = fs::is_symlink(file) ? fs::read_symlink(file) : fs::path();

        const auto result = WriteFileSafely(file, "COM3\r\n", 6);
        QCOMPARE(fs::symlink_status(file).type(), typeBefore);
        if (!linkBefore.empty())
            QCOMPARE(fs::read_symlink(file), linkBefore);
        if (reason.isEmpty()) {
            QVERIFY2(result, result.error.c_str());
            QCOMPARE(FileContents(target), std::string("COM3\r\n"));
            QCOMPARE(fs::status(target).type(), fs::file_type::regular);
        } else {
            QCOMPARE(result.outcome, WriteResult::Outcome::Refused);
            QCOMPARE(QString::fromStdString(result.error), QString::fromStdString(file.string()) + ": " + reason);
        }
        QVERIFY(!fs::exists(root / "gone"));
        QCOMPARE(fs::status("/dev/null").type(), fs::file_type::character);
        // No temporary file left behind, here or beside the link's target.
        const auto all = QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
        QCOMPARE(QDir(dir.path()).entryList(all),
            QStringList({QStringLiteral("elsewhere"), QStringLiteral("Velotrix.ini")}));
        QVERIFY(QDir(dir.filePath(QStringLiteral("elsewhere"))).entryList(all).size() <= 1);
    }

    // The rename would replace a file the user took the write bits from, as only the folder
    // counts for it: such a file is left as it is, also for root.
    void writeProtectedFileIsLeftAlone_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("viaLink");
        QTest::newRow("0444") << 0444 << false;
        QTest::newRow("0400") << 0400 << false;
        QTest::newRow("link to a 0444 file") << 0444 << true;
    }
    void writeProtectedFileIsLeftAlone()
    {
        QFETCH(int, mode);
        QFETCH(bool, viaLink);
        QTemporaryDir dir;
        const fs::path root = dir.path().toStdString();
        const fs::path target = root / "VirtualKit.fuses";
        const fs::path file = viaLink ? root / "link.fuses" : target;
        put(target, "\x62\xDF\xFF");
        if (viaLink)
            fs::create_symlink(target, file);
        QCOMPARE(::chmod(target.c_str(), static_cast<mode_t>(mode)), 0);
        const auto result = WriteFileSafely(file, "\x01\x02\x03", 3);
        QCOMPARE(result.outcome, WriteResult::Outcome::Refused);
        QCOMPARE(result.refusal, FileCheck::Refusal::WriteProtected);
        QCOMPARE(QString::fromStdString(result.error),
            QString::fromStdString(file.string()) + QStringLiteral(": schreibgeschützt, bleibt unverändert"));
        QCOMPARE(FileContents(target), std::string("\x62\xDF\xFF"));
        QCOMPARE(int(fs::status(target).permissions() & fs::perms::all), mode);
        QCOMPARE(fs::is_symlink(file), viaLink);
    }

    void newFileGetsTheUsualPermissions()
    {
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "VirtualKit.lock";
        const mode_t mask = ::umask(022);
        const auto restore = qScopeGuard([mask] { ::umask(mask); });
        QVERIFY(WriteFileSafely(file, "\xFF", 1));
        QCOMPARE(fs::status(file).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
};

QTEST_APPLESS_MAIN(TestFileWriter)
#include "test_filewriter.moc"
