// Reading the folder names of xdg-user-dirs (`user-dirs.dirs`), the file desktop environments keep
// the user's Downloads, Documents, ... folders in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmor::platform {

// The folder of `key` (e.g. "XDG_DOWNLOAD_DIR") in the file's text. Values are double-quoted and
// either absolute or start with "$HOME", which stands for `home`; a trailing "/" is dropped. Lines
// in any other form are skipped, and the last line naming the key wins. Nothing when no line
// gives a usable value.
std::optional<std::filesystem::path> userDirFromText(std::string_view text, std::string_view key,
                                                     const std::filesystem::path& home);

}  // namespace velmor::platform
