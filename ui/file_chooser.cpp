#include "ui/file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace kanadamari {

namespace {

QString StartDirectory(const std::string& last) {
  for (const QString& candidate :
       {QString::fromStdString(last), QString::fromUtf8(kDictionaryDirectory)}) {
    if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) return candidate;
  }
  return QStringLiteral("/");
}

}  // namespace

bool ChooseDictionaryFile(QWidget* owner, std::string* directory, std::string* path) {
  QFileDialog dialog(owner, QStringLiteral("SKK 辞書ファイルを選択"), StartDirectory(*directory));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog, so that the filter below behaves the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // "*.*" matches only names with a dot here, and SKK dictionaries rarely have one: the filter
  // shows the familiar text but matches "*" (the text before the last parentheses is shown).
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(QStringLiteral("SKK Jisyo file(*.*) (*)"));
  if (dialog.exec() != QDialog::Accepted) return false;
  QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  *path = files.first().toStdString();
  *directory = QFileInfo(files.first()).absolutePath().toStdString();
  return true;
}

}  // namespace kanadamari
