// The desktop ties windows to the menu entry by the names the program sets; the taskbar shows
// the entry's icon only when they match.
#include "app/identity.h"

#include <QApplication>
#include <QFile>
#include <QTest>

using namespace korvalin;

namespace {

QString DesktopEntry(const QString& key)
{
    QFile file(QStringLiteral(KORVALIN_SOURCE_DIR "/packaging/org.korvalin.Korvalin.desktop"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no desktop file)");
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class TestIdentity : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowsMatchTheDesktopEntry()
    {
        SetApplicationIdentity();
        // Wayland: the app id is the entry's file name; X11: WM_CLASS carries the application
        // name, which the entry's StartupWMClass must name.
        QCOMPARE(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"),
            QStringLiteral("org.korvalin.Korvalin.desktop"));
        QCOMPARE(DesktopEntry(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
        QCOMPARE(DesktopEntry(QStringLiteral("Icon")), QGuiApplication::desktopFileName());

        // The icon travels inside the program, in the sizes a title bar and a taskbar take.
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(16, 16).isNull() && !icon.pixmap(48, 48).isNull());
        QWidget window;
        QVERIFY(!window.windowIcon().isNull());
    }
};

QTEST_MAIN(TestIdentity)
#include "test_identity.moc"
