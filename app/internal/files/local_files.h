// This device's side of file transfers: the names a received file may take, placing it without
// replacing anything, and what the peer may list or pull.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/internal/files/file_control.h"
#include "common/result.h"

namespace velmor::filetransfer {

// A name the peer sent, reduced to its last element ("../b.txt" and "a\b.txt" give "b.txt").
// Empty when nothing usable remains: "", ".", "..", or a name holding a NUL byte.
std::string baseName(std::string_view offered);

// "name (n).ext" beside `p` (n > 0); the extension is the part after the last dot, so
// "a.tar.gz" gives "a.tar (1).gz" and ".profile" gives ".profile (1)".
std::filesystem::path numberedName(const std::filesystem::path& p, int n);

// The first of `wanted`, "name (1).ext", "name (2).ext", ... that names nothing yet.
Result<std::filesystem::path> firstFreeName(const std::filesystem::path& wanted);

// Renames `from` to `preferred` (a name firstFreeName(`wanted`) gave earlier), never replacing an
// existing file: when that name was taken in the meantime, the next free numbered form of `wanted`
// is used. Returns the name taken.
Result<std::filesystem::path> renameWithoutReplacing(const std::filesystem::path& from,
                                                     const std::filesystem::path& wanted,
                                                     const std::filesystem::path& preferred);

// The folder or file the peer asks for, inside `root`: an empty path is `root` itself, a relative
// one is taken from `root`, an absolute one is kept. Whatever it names after symbolic links and
// ".." are resolved must lie inside `root`; anything else fails with "outside the shared folder".
Result<std::filesystem::path> resolveInside(const std::filesystem::path& root, std::string_view requested);

// The entries of a folder sorted by the bytes of their names; entries whose metadata cannot be
// read are left out. Fails with "read dir: <cause>".
Result<std::vector<FileEntry>> listFolder(const std::filesystem::path& dir);

}  // namespace velmor::filetransfer
