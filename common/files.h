// File helpers with the data directory's permissions: folders 0700, files 0600.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmor::files {

// Creates the folder and missing parents with mode 0700.
Status mkdirPrivate(const std::filesystem::path& dir);
// Writes the whole file in place with mode 0600 (an existing file keeps its inode).
Status writePrivate(const std::filesystem::path& path, std::string_view bytes);
// Writes `path`.tmp (mode 0600) and renames it onto `path`; readers see the old or the new file.
Status writeAtomicPrivate(const std::filesystem::path& path, std::string_view bytes);

// Creates the file empty with mode 0600 when missing, and narrows an existing one to 0600; for
// files that another library then opens and writes (SQLite gives its journal the same mode).
Status ensurePrivateFile(const std::filesystem::path& path);

// Reads a whole file; the error says whether the file is missing.
Result<std::string> read(const std::filesystem::path& path, bool* notFound = nullptr);

// strerror-style text for errno, as "open <path>: No such file or directory".
std::string errnoText(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace velmor::files
