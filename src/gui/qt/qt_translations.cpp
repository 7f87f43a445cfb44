/*
 * Loads Qt's Russian texts into the application and picks the folder where file choosers start.
 * The translator is remembered only after it has loaded, so a failed call leaves nothing behind
 * and the next one tries again.
 */
#include "gui/qt/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>

namespace vk::gui {

bool installRussianQtTranslations() {
  static QTranslator* translator = nullptr;  // kept for the process, installed once
  if (translator != nullptr) return true;
  auto* loaded = new QTranslator(QCoreApplication::instance());
  if (!loaded->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete loaded;
    return false;
  }
  QCoreApplication::installTranslator(loaded);
  translator = loaded;
  return true;
}

QString fileDialogStartFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The path may be configured while the folder itself is missing, hence both tests.
  if (!documents.isEmpty() && QDir(documents).exists()) return documents;
  return QDir::homePath();
}

}  // namespace vk::gui
