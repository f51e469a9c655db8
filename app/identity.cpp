#include "app/identity.h"

#include <QApplication>
#include <QDir>

namespace korvalin {

QIcon ProgramIcon()
{
    QIcon icon;
    for (const QString& file : QDir(QStringLiteral(":/icons")).entryList(QDir::Files))
        icon.addFile(QStringLiteral(":/icons/") + file);
    return icon;
}

void SetApplicationIdentity()
{
    QApplication::setApplicationName(QString::fromLatin1(ApplicationName));
    QApplication::setApplicationVersion(QStringLiteral(KORVALIN_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));
    QApplication::setWindowIcon(ProgramIcon());
}

} // namespace korvalin
