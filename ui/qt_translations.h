#pragma once

class QCoreApplication;
class QLocale;
class QTranslator;

namespace kanadamari {

// Qt's own strings (the buttons of message boxes and file dialogs: "Cancel", "Open") in the UI
// language, from the qtbase catalogue Qt installs (Debian: qt6-translations-l10n). Loads it into
// `translator` and installs that on `app`; true when a catalogue for `locale` was found. Without
// one the strings stay in English. `translator` must outlive its use by `app`.
bool InstallQtTranslations(QCoreApplication* app, QTranslator* translator, const QLocale& locale);

}  // namespace kanadamari
