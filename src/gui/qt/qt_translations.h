// Qt's own texts (the file choosers, the standard buttons) in the window's language.
#pragma once

#include <QString>

namespace vk::gui {

// Loads Qt's Russian translations from the Qt installation into the running application; false
// when they are not installed there, and Qt's texts then stay English.
bool installRussianQtTranslations();

// Where the file choosers open: the user's documents folder, else the home folder.
QString fileDialogStartFolder();

}  // namespace vk::gui
