#pragma once

namespace kanadamari {

// Installs the message box handler of settings/message_box.h that shows a modal QMessageBox with
// the text and caption, an OK button only and no icon, owned by the QWidget passed as owner.
// Boxes asked for off the UI thread are logged instead (LogBoxText).
void InstallQtMessageBoxHandler();

}  // namespace kanadamari
