# cmake -DROOT=<folder> -DOUTPUT=<file.cpp> [-DPLACEHOLDER=ON] -P embed_files.cmake
# Writes every file under ROOT as a byte array plus the table ui_asset_table.h declares.
# Byte arrays rather than string literals: some compilers cap the length of a literal.
if(NOT ROOT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_files.cmake needs ROOT and OUTPUT")
endif()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*)
list(SORT _files)

# CMake's regular expressions have no {n}; spell out a row of 32 bytes.
string(REPEAT "0x[0-9a-f][0-9a-f]," 32 _row_pattern)

set(_arrays "")
set(_rows "")
set(_index 0)
foreach(_rel IN LISTS _files)
  file(READ ${ROOT}/${_rel} _hex HEX)
  string(LENGTH "${_hex}" _digits)
  math(EXPR _size "${_digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # One line per 32 bytes keeps the generated file readable in a diff or a debugger.
  string(REGEX REPLACE "(${_row_pattern})" "\\1\n" _bytes "${_bytes}")
  string(REPLACE "\\" "\\\\" _path "/${_rel}")
  string(REPLACE "\"" "\\\"" _path "${_path}")
  # The trailing 0 keeps an empty file's array legal; the size excludes it.
  string(APPEND _arrays "const unsigned char kFile${_index}[] = {\n${_bytes}0};\n")
  string(APPEND _rows "    {\"${_path}\", kFile${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

if(PLACEHOLDER)
  set(_placeholder true)
else()
  set(_placeholder false)
endif()
if(_index EQUAL 0)
  # An empty table still needs one element to be a legal array.
  set(_rows "    {\"\", nullptr, 0},\n")
endif()

set(_text "// Generated from ${ROOT} by embed_files.cmake; do not edit.
#include \"app/resources/ui_asset_table.h\"

namespace velmor::ui::detail {
namespace {
${_arrays}}  // namespace

const EmbeddedFile kEmbeddedFiles[] = {
${_rows}};
const std::size_t kEmbeddedFileCount = ${_index};
const bool kEmbeddedIsPlaceholder = ${_placeholder};

}  // namespace velmor::ui::detail
")

# Rewrite only on change so an unchanged UI does not recompile the table.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
