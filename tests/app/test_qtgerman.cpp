// Qt's own texts in German: the file dialog of "Load Hex", message boxes, context menus.

#include "app/qtgerman.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace korvalin;

namespace {

// Captions carry '&' before their shortcut letter.
QStringList captions(const QList<QAbstractButton*>& buttons)
{
    QStringList texts;
    for (const QAbstractButton* b : buttons)
        texts << b->text().remove(QLatin1Char('&'));
    return texts;
}

} // namespace

class TestQtGerman : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void dialogsAndMenusSpeakGerman();
};

void TestQtGerman::initTestCase()
{
    if (!InstallQtGerman(*QCoreApplication::instance()))
        QSKIP("Qt's German translation is not installed (Debian: qt6-translations-l10n)");
}

void TestQtGerman::dialogsAndMenusSpeakGerman()
{
    QTemporaryDir settings; // where the file dialog saves its layout, not the user's settings
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    const auto* fileButtons = files.findChild<QDialogButtonBox*>();
    QVERIFY(fileButtons);
    const QStringList fileCaptions = captions(fileButtons->buttons());
    QVERIFY2(fileCaptions.contains(QStringLiteral("Öffnen")), qPrintable(fileCaptions.join(u',')));
    QVERIFY2(fileCaptions.contains(QStringLiteral("Abbrechen")), qPrintable(fileCaptions.join(u',')));

    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    const QStringList boxCaptions = captions(box.buttons());
    QVERIFY2(boxCaptions.contains(QStringLiteral("Ja")) && boxCaptions.contains(QStringLiteral("Nein")),
        qPrintable(boxCaptions.join(u',')));

    QLineEdit edit(QStringLiteral("0x53"));
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList items;
    for (const QAction* a : menu->actions())
        items << a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0);
    QVERIFY2(items.contains(QStringLiteral("Kopieren")), qPrintable(items.join(u',')));
}

QTEST_MAIN(TestQtGerman)
#include "test_qtgerman.moc"
