// Korvalin.ini: the program's own options beside Velotrix.ini.

#include "storage/preferences.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace korvalin;

namespace {

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What a newer program wrote, and lines nobody understands, survive a change by this one.
    void valuesSurviveAndForeignLinesAreKept()
    {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QString::fromLatin1(PreferencesFileName)).toStdString();
        std::ofstream(file, std::ios::binary) << "# Kommentar\r\nautoUpload=1\r\nverify.port=vielleicht\r\n";
        Preferences prefs(file);
        QCOMPARE(prefs.load(), std::string());
        QCOMPARE(prefs.getBool("autoUpload"), std::optional<bool>(true));
        QCOMPARE(prefs.getBool("verify.port"), std::optional<bool>()); // not understood: the default
        QCOMPARE(prefs.getBool("verify.virtualKit"), std::optional<bool>());
        QVERIFY(prefs.setBool("verify.virtualKit", false));
        QVERIFY(prefs.setString("letzteDatei", "C:\\Kurs\\blink.hex"));

        Preferences again(file);
        QCOMPARE(again.load(), std::string());
        QCOMPARE(again.getBool("verify.virtualKit"), std::optional<bool>(false));
        QCOMPARE(again.getString("letzteDatei"), std::optional<std::string>("C:\\Kurs\\blink.hex"));
        QCOMPARE(again.getString("verify.port"), std::optional<std::string>("vielleicht"));
        QVERIFY(contents(file).find("# Kommentar\n") == 0);
    }

    void aValueThatWouldSplitItsLineIsRefused()
    {
        QTemporaryDir dir;
        Preferences prefs(dir.filePath(QStringLiteral("Korvalin.ini")).toStdString());
        QCOMPARE(prefs.setString("a", "b\nverify.port=1").outcome, WriteResult::Outcome::Refused);
        QCOMPARE(prefs.setString("a=b", "1").outcome, WriteResult::Outcome::Refused);
        QVERIFY(!std::filesystem::exists(prefs.file()));
    }

    // A folder in the file's place: said at start, defaults used, nothing written over it.
    void aFolderInItsPlaceIsLeftAlone()
    {
        QTemporaryDir dir;
        const std::filesystem::path file = dir.filePath(QStringLiteral("Korvalin.ini")).toStdString();
        std::filesystem::create_directory(file);
        Preferences prefs(file);
        QCOMPARE(prefs.load(), std::string("Korvalin.ini: ein Verzeichnis; es gelten die Voreinstellungen"));
        QCOMPARE(prefs.setBool("verify.port", true).outcome, WriteResult::Outcome::Refused);
        QCOMPARE(prefs.getBool("verify.port"), std::optional<bool>(true)); // for this run all the same
        QVERIFY(std::filesystem::is_directory(file));
    }
};

QTEST_MAIN(TestPreferences)
#include "test_preferences.moc"
