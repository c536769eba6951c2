# Writes OUT: a C++ source that holds every file below FOLDER as a byte array.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${FOLDER} ${FOLDER}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ ${FOLDER}/${rel} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "alignas(8) constexpr char f${index}[] = {${bytes} '\\0'};\n")
  string(APPEND entries "    {\"${rel}\", std::string_view(f${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from ${FOLDER}; do not edit.
#include \"core/embedded.hpp\"

namespace {
${arrays}
constexpr brisel::EmbeddedFile kFiles[] = {
${entries}    {\"\", std::string_view()},
};
}  // namespace

namespace brisel::embedded {
std::span<const EmbeddedFile> ${BUNDLE}() {
  return {kFiles, sizeof(kFiles) / sizeof(kFiles[0]) - 1};
}
}  // namespace brisel::embedded
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
