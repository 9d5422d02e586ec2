// The native file dialogs the book's import and export show. The desktop window supplies them;
// without a window (headless, or the UI in a browser) there are none and paths come from the page.
#pragma once

#include <string>

#include "common/result.h"

namespace velmor::book {

struct FileFilter {
  std::string name;     // "JSON Book"
  std::string pattern;  // "*.json"
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Modal; block the calling thread. The chosen path, or "" when the user cancels.
  virtual Result<std::string> chooseFileToOpen(const FileFilter& filter) = 0;
  virtual Result<std::string> chooseFileToSave(const std::string& defaultName, const FileFilter& filter) = 0;
};

}  // namespace velmor::book
