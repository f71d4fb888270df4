#pragma once

#include <string>

class QWidget;

namespace kanadamari {

// The file-open dialog for a dictionary, owned by `owner`: title "SKK 辞書ファイルを選択", the
// filter "SKK Jisyo file(*.*)" (which matches every file, dotted or not), for an existing file.
// It starts in *directory when that is a directory (the last one a file was chosen from), else
// in kDictionaryDirectory when that exists, else in "/"; a choice sets *directory to the chosen
// file's directory. True with the chosen path; false when the user cancelled.
bool ChooseDictionaryFile(QWidget* owner, std::string* directory, std::string* path);

// Where Debian installs SKK dictionaries.
inline constexpr char kDictionaryDirectory[] = "/usr/share/skk";

}  // namespace kanadamari
