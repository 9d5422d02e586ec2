/*
 * Builds and reads ZIP archives entirely in memory through libzip buffer sources, with each libzip
 * handle wrapped in an RAII type so early returns release it. writeZip opens an archive over an
 * empty buffer, adds one deflate entry per input, closes the archive so libzip writes into the
 * buffer, then copies the buffer out with contentsOf. readZip opens the given bytes read-only and
 * reads each entry through readEntry, which checks the method and counts unpacked bytes against
 * the limits.
 */
#include "app/internal/book/zip_entries.h"

#include <zip.h>

#include <memory>

namespace velmor::book {
namespace {

// Entries carry no time of their own. A ZIP header has no "none", and libzip keeps times as calendar
// values, so the all-zero field cannot be written: the first moment of the ZIP calendar stands in
// (1980-01-01 00:00, the same for every archive). Nor do they carry this system's file modes.
constexpr zip_uint16_t kNoDate = (1 << 5) | 1;
// In the MS-DOS fields, time 0 is 00:00:00. In kNoDate, bits 0-4 hold the day (1), bits 5-8 the
// month (1) and bits 9-15 the years after 1980 (0).
constexpr zip_uint16_t kNoTime = 0;

struct ZipErrorText {
  zip_error_t err;
  ZipErrorText() { zip_error_init(&err); }
  ~ZipErrorText() { zip_error_fini(&err); }
  ZipErrorText(const ZipErrorText&) = delete;
  ZipErrorText& operator=(const ZipErrorText&) = delete;
  std::string text() { return zip_error_strerror(&err); }
};

struct ArchiveCloser {
  // zip_discard frees the archive without writing it, so an error path leaves no partial output.
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct SourceCloser {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using Source = std::unique_ptr<zip_source_t, SourceCloser>;

struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using File = std::unique_ptr<zip_file_t, FileCloser>;

std::string archiveError(zip_t* za) {
  return zip_error_strerror(zip_get_error(za));
}

// The bytes a closed archive left in its buffer source.
Result<std::string> contentsOf(zip_source_t* src) {
  // The archive is closed by now, so the source is reopened and read from its start.
  if (zip_source_open(src) < 0) return Error{zip_error_strerror(zip_source_error(src))};
  std::string out;
  char buf[16384];
  zip_int64_t n;
  while ((n = zip_source_read(src, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  const bool failed = n < 0;
  std::string why = failed ? zip_error_strerror(zip_source_error(src)) : "";
  zip_source_close(src);
  if (failed) return Error{why};
  return out;
}

Result<std::string> readEntry(zip_t* za, zip_uint64_t index, const std::string& name, size_t& total) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) < 0) return Error{"open " + name + ": " + archiveError(za)};
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
      st.comp_method != ZIP_CM_DEFLATE) {
    return Error{"open " + name + ": unsupported compression method " + std::to_string(st.comp_method)};
  }
  File file(zip_fopen_index(za, index, 0));
  if (!file) return Error{"open " + name + ": " + archiveError(za)};
  std::string out;
  char buf[16384];
  zip_int64_t n;
  while ((n = zip_fread(file.get(), buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
    // Checked after each 16 KiB append, so a read fails at most one chunk past a limit. total
    // spans entries because readZip passes the same counter to every call.
    if (out.size() > kMaxZipEntryBytes || total > kMaxZipTotalBytes) {
      return Error{"read " + name + ": unpacks to more than this program reads from a book archive"};
    }
  }
  if (n < 0) return Error{"read " + name + ": " + zip_file_strerror(file.get())};
  return out;
}

}  // namespace

Result<std::string> writeZip(const std::vector<NewZipEntry>& entries) {
  ZipErrorText err;
  Source buffer(zip_source_buffer_create(nullptr, 0, 0, &err.err));
  if (!buffer) return Error{"zip create: " + err.text()};
  Archive za(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &err.err));
  if (!za) return Error{"zip create: " + err.text()};
  // The archive now holds the source; keep it alive past the close to read what was written.
  zip_source_keep(buffer.get());

  for (const auto& e : entries) {
    // With freep 0, libzip neither copies nor frees e.data and reads it only at zip_close, so the
    // data must stay valid for the whole call.
    zip_source_t* data = zip_source_buffer(za.get(), e.data.data(), e.data.size(), 0);
    if (!data) return Error{"zip create " + e.label + ": " + archiveError(za.get())};
    const zip_int64_t index = zip_file_add(za.get(), e.name.c_str(), data, 0);
    if (index < 0) {
      // A source that zip_file_add refused still belongs to the caller. Once added, the archive
      // owns it.
      zip_source_free(data);
      return Error{"zip create " + e.label + ": " + archiveError(za.get())};
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za.get(), i, ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(za.get(), i, kNoTime, kNoDate, 0) < 0 ||
        zip_file_set_external_attributes(za.get(), i, 0, ZIP_OPSYS_DOS, 0) < 0) {
      return Error{"zip write " + e.label + ": " + archiveError(za.get())};
    }
  }
  // On failure the archive stays open, and the Archive deleter discards it.
  if (zip_close(za.get()) < 0) return Error{"zip close: " + archiveError(za.get())};
  (void)za.release();  // closed and freed by zip_close
  auto bytes = contentsOf(buffer.get());
  if (!bytes) return wrap("zip close", bytes.error());
  return bytes;
}

Result<std::vector<ZipEntry>> readZip(std::string_view bytes) {
  ZipErrorText err;
  // With freep 0, the source points into bytes without copying them, so they must outlive the
  // archive, which they do within this call.
  Source src(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.err));
  if (!src) return Error{"open zip: " + err.text()};
  Archive za(zip_open_from_source(src.get(), ZIP_RDONLY, &err.err));
  if (!za) return Error{"open zip: " + err.text()};
  (void)src.release();  // the archive owns it now

  std::vector<ZipEntry> out;
  size_t total = 0;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // ZIP_FL_ENC_RAW returns the stored name bytes without converting them.
    const char* name = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!name) return Error{"open entry " + std::to_string(i) + ": " + archiveError(za.get())};
    auto data = readEntry(za.get(), index, name, total);
    if (!data) return data.error();
    out.push_back(ZipEntry{name, std::move(*data)});
  }
  return out;
}

}  // namespace velmor::book
