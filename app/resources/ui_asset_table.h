// The table embed_files.cmake generates from the built web UI. Only ui_assets.cpp reads it.
#pragma once

#include <cstddef>

namespace velmor::ui::detail {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-1a2b.js"
  const unsigned char* data;
  std::size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;
extern const bool kEmbeddedIsPlaceholder;

}  // namespace velmor::ui::detail
