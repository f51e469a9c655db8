#include "app/settings.h"
#include "storage/filewriter.h"
#include "tests/support/specialfile.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fstream>
#include <sstream>

using namespace korvalin;
using korvalin::test::MakeSpecialFile;

namespace {

std::filesystem::path writeFile(const QTemporaryDir& dir, const QByteArray& content)
{
    const auto path = std::filesystem::path(dir.path().toStdString()) / SettingsFileName;
    std::ofstream(path, std::ios::binary).write(content.constData(), content.size());
    return path;
}

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readPortNumber_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("port");
        QTest::newRow("COM3") << QByteArray("COM3\r\n") << 3;
        QTest::newRow("two digits: only the fourth character counts") << QByteArray("COM12\r\n") << 1;
        QTest::newRow("any three characters first") << QByteArray("xyz7") << 7;
        QTest::newRow("digit 0") << QByteArray("COM0\r\n") << 0;
        QTest::newRow("empty file") << QByteArray() << 0;
        QTest::newRow("only COM") << QByteArray("COM\r\n7") << 0;
        QTest::newRow("LF ends the line too") << QByteArray("COM\n7") << 0;
        QTest::newRow("not a digit") << QByteArray("COMx\r\n") << 0;
        QTest::newRow("only the first line") << QByteArray("COM5\r\nCOM7\r\n") << 5;
        QTest::newRow("binary junk") << QByteArray("\xff\xfe\x00\xd8", 4) << 0;
    }
    void readPortNumber()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, port);
        QTemporaryDir dir;
        QCOMPARE(ReadPortNumber(writeFile(dir, content)), port);
    }

    // Missing, or present but not a file that opens and reads: port 2, and nothing blocks.
    void noReadableFileMeansPort2_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("directory") << "dir";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
    }
    void noReadableFileMeansPort2()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const auto path = std::filesystem::path(dir.path().toStdString()) / SettingsFileName;
        if (kind != "missing")
            QVERIFY(MakeSpecialFile(path, kind.toStdString()));
        QCOMPARE(ReadPortNumber(path), 2);
        // Nor does writing wait for a reader, replace a directory or write through the link.
        std::string error;
        const auto before = std::filesystem::symlink_status(path).type();
        if (kind != "missing") {
            QCOMPARE(WritePortNumber(path, 3, error), SettingsWrite::NotCreated);
            QCOMPARE(std::filesystem::symlink_status(path).type(), before);
        }
    }

    void writeReplacesTheFileWithOneLine()
    {
        QTemporaryDir dir;
        const auto path = writeFile(dir, "COM7 and a much longer old line\r\nsecond\r\n");
        std::string error;
        QCOMPARE(WritePortNumber(path, 0, error), SettingsWrite::Written);
        QCOMPARE(contents(path), std::string("COM0\r\n"));
        QCOMPARE(WritePortNumber(path, 9, error), SettingsWrite::Written);
        QCOMPARE(contents(path), std::string("COM9\r\n"));
        QCOMPARE(ReadPortNumber(path), 9);
    }

    void failuresAreToldApart()
    {
        std::string error;
        QCOMPARE(WritePortNumber("/nonexistent-dir/Velotrix.ini", 2, error), SettingsWrite::NotCreated);
        QVERIFY(error.empty());
        // A device is not a settings file: left alone, not even opened.
        QCOMPARE(WritePortNumber("/dev/full", 2, error), SettingsWrite::NotCreated);
        // A full disk: the old line stays, and the reason is told.
        QTemporaryDir dir;
        const auto path = writeFile(dir, "COM5\r\n");
        InjectedWriteFaults().freeBytes = 3;
        const auto result = WritePortNumber(path, 2, error);
        InjectedWriteFaults() = {};
        QCOMPARE(result, SettingsWrite::WriteFailed);
        QVERIFY2(QString::fromStdString(error).contains(QString::fromStdString(path.string())), error.c_str());
        QCOMPARE(contents(path), std::string("COM5\r\n"));
    }

    // A settings file the program may not replace keeps its line and is told about; where
    // there was none, a folder that takes no file keeps none, as ever, in silence.
    void fileThatStaysOldIsTold_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::addColumn<bool>("writeProtected"); // mode 0444
        QTest::addColumn<bool>("folderTakesNoFile");
        QTest::addColumn<QString>("reason"); // empty: nothing told
        QTest::newRow("write-protected file") << true << true << false << "schreibgeschützt, bleibt unverändert";
        QTest::newRow("writable file in a read-only folder")
            << true << false << true << "im Ordner lässt sich keine Datei anlegen (keine Berechtigung)";
        QTest::newRow("no file in a read-only folder") << false << false << true << "";
    }
    void fileThatStaysOldIsTold()
    {
        QFETCH(bool, existed);
        QFETCH(bool, writeProtected);
        QFETCH(bool, folderTakesNoFile);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const auto path = std::filesystem::path(dir.path().toStdString()) / SettingsFileName;
        if (existed)
            writeFile(dir, "COM5\r\n");
        if (writeProtected)
            std::filesystem::permissions(path,
                std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                    | std::filesystem::perms::others_read);
        // Root makes files in any folder: the refusal is injected.
        if (folderTakesNoFile)
            InjectedWriteFaults().createError = EACCES;
        std::string error;
        const auto result = WritePortNumber(path, 2, error);
        InjectedWriteFaults() = {};
        if (reason.isEmpty()) {
            QCOMPARE(result, SettingsWrite::NotCreated);
            QVERIFY(!std::filesystem::exists(path));
            return;
        }
        QCOMPARE(result, SettingsWrite::WriteFailed);
        QCOMPARE(QString::fromStdString(error), QString::fromStdString(path.string()) + ": " + reason);
        QCOMPARE(contents(path), std::string("COM5\r\n"));
        if (writeProtected)
            QCOMPARE(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                    | std::filesystem::perms::others_read);
    }
};

QTEST_APPLESS_MAIN(TestSettings)
#include "test_settings.moc"
