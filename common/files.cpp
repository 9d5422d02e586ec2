/*
 * Creates owner-only folders and files, writes and reads whole files with POSIX calls, and turns
 * errno into "op path: message" text in the returned Status or Result. Every write goes through
 * writeFd, which loops until all bytes are out and retries interrupted calls. The atomic variant
 * writes a sibling .tmp file first and renames it over the target.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor::files {

std::string errnoText(std::string_view op, const std::filesystem::path& path, int err) {
  return std::string(op) + " " + path.string() + ": " + std::strerror(err);
}

Status mkdirPrivate(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  // An existing folder is accepted without changing its mode.
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Recursion creates parents from the top down; the parent != dir test stops at the root, whose
  // parent is itself.
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto st = mkdirPrivate(parent); !st) return st;
  }
  // EEXIST is tolerated, so a folder that appears between the check and mkdir is not an error.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{errnoText("mkdir", dir, errno)};
  return {};
}

static Status writeFd(const std::filesystem::path& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return Error{errnoText("open", path, errno)};
  size_t off = 0;
  while (off < bytes.size()) {
    // write may write fewer bytes than asked, so off advances by what was written.
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which can overwrite it.
      const int err = errno;
      ::close(fd);
      return Error{errnoText("write", path, err)};
    }
    off += static_cast<size_t>(n);
  }
  // Keep the mode right even when the file existed with looser permissions.
  ::fchmod(fd, 0600);
  if (::close(fd) != 0) return Error{errnoText("close", path, errno)};
  return {};
}

Status writePrivate(const std::filesystem::path& path, std::string_view bytes) {
  return writeFd(path, bytes, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
}

Status writeAtomicPrivate(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  if (auto st = writeFd(tmp, bytes, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC); !st) return st;
  // The .tmp file sits in the same folder as the target, so rename replaces it in one step. A
  // failed rename leaves the .tmp file behind.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Error{errnoText("rename", tmp, errno)};
  return {};
}

Status ensurePrivateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error{errnoText("open", path, errno)};
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  // Captured straight after fchmod, before close can change errno.
  const int err = errno;
  ::close(fd);
  if (!narrowed) return Error{errnoText("chmod", path, err)};
  return {};
}

Result<std::string> read(const std::filesystem::path& path, bool* notFound) {
  if (notFound) *notFound = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Only ENOENT on open sets notFound; read errors leave it false.
    if (notFound) *notFound = err == ENOENT;
    return Error{errnoText("open", path, err)};
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error{errnoText("read", path, err)};
    }
    // A zero-byte read is end of file.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace velmor::files
