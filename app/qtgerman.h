#pragma once

class QCoreApplication;

namespace korvalin {

// Installs Qt's German translation of its own texts (file dialog, message boxes, context
// menus), so that they match the German window whatever the system's language. Returns
// false when it is not installed (Debian: qt6-translations-l10n); Qt then stays English.
bool InstallQtGerman(QCoreApplication& app);

} // namespace korvalin
