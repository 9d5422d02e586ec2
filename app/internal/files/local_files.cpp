#include "app/internal/files/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/files.h"

namespace velmor::filetransfer {

namespace fs = std::filesystem;

std::string baseName(std::string_view offered) {
  if (offered.find('\0') != std::string_view::npos) return {};
  // The peer may run another system: both separators end a folder name.
  const auto cut = offered.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? offered : offered.substr(cut + 1);
  if (base.empty() || base == "." || base == "..") return {};
  return std::string(base);
}

fs::path numberedName(const fs::path& p, int n) {
  const std::string file = p.filename().string();
  const auto dot = file.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string stem = hasExt ? file.substr(0, dot) : file;
  const std::string ext = hasExt ? file.substr(dot) : std::string();
  return p.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
}

namespace {

// Too many copies of one name means something is wrong with the folder, not that we should go on.
constexpr int kMaxNumber = 10000;

bool nameTaken(const fs::path& p, int& err) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  err = errno == ENOENT ? 0 : errno;
  return false;
}

}  // namespace

Result<fs::path> firstFreeName(const fs::path& wanted) {
  for (int n = 0; n <= kMaxNumber; ++n) {
    const fs::path p = n == 0 ? wanted : numberedName(wanted, n);
    int err = 0;
    if (nameTaken(p, err)) continue;
    if (err != 0) return Error{files::errnoText("stat", p, err)};
    return p;
  }
  return Error{"no free name for " + wanted.string()};
}

Result<fs::path> renameWithoutReplacing(const fs::path& from, const fs::path& wanted,
                                        const fs::path& preferred) {
  for (int n = 0; n <= kMaxNumber; ++n) {
    const fs::path to = n == 0 ? preferred : numberedName(wanted, n);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return Error{files::errnoText("rename", to, errno)};
    // File systems without the no-replace flag: a hard link fails on an existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return to;
    }
    if (errno == EEXIST) continue;
    return Error{files::errnoText("rename", to, errno)};
  }
  return Error{"no free name for " + wanted.string()};
}

namespace {

bool inside(const fs::path& root, const fs::path& p) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  // A trailing separator leaves an empty last element on the root.
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

}  // namespace

Result<fs::path> resolveInside(const fs::path& root, std::string_view requested) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return Error{"resolve " + root.string() + ": " + ec.message()};
  const fs::path asked(requested);
  const fs::path candidate = requested.empty() ? base : asked.is_absolute() ? asked : base / asked;
  const fs::path real = fs::weakly_canonical(candidate, ec);
  if (ec) return Error{"resolve " + candidate.string() + ": " + ec.message()};
  if (!inside(base, real)) return Error{"outside the shared folder"};
  return real;
}

Result<std::vector<FileEntry>> listFolder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error{"read dir: " + ec.message()};
  std::vector<FileEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error{"read dir: " + ec.message()};
    struct stat st {};
    // Metadata of the entry itself, following a symbolic link as a listing shows what it leads to.
    if (::stat(it->path().c_str(), &st) != 0) continue;
    FileEntry e;
    e.name = it->path().filename().string();
    e.size = st.st_size;
    e.isDir = S_ISDIR(st.st_mode);
    e.modAt = st.st_mtim.tv_sec;
    out.push_back(std::move(e));
  }
  if (ec) return Error{"read dir: " + ec.message()};
  std::sort(out.begin(), out.end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace velmor::filetransfer
