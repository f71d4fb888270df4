#pragma once

#include <string>

class QWidget;

// The file-open dialog for a dictionary, owned by `owner`: title "Select SKK-JISYO FILE", the
// filter "SKK Jisyo file(*.*)" (which matches every file, dotted or not), starting in "/", for an
// existing file. True with the chosen path; false when the user cancelled.
bool ChooseDictionaryFile(QWidget* owner, std::string* path);
