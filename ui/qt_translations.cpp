/*
 * Loads the catalogue by locale, trying names such as qtbase_ja_JP and then qtbase_ja, and
 * installs the translator only after a successful load.
 */
#include "ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kanadamari {

bool InstallQtTranslations(QCoreApplication* app, QTranslator* translator, const QLocale& locale) {
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  return app->installTranslator(translator);
}

}  // namespace kanadamari
