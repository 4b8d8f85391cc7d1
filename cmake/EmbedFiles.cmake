# Writes a C++ source that holds files as byte arrays, with a table of
# their names and media types (webassets.h declares it); a text type is
# served with charset=utf-8.  Run at build time:
#   cmake -DOUTPUT=out.cpp -DLIST=files.list -P EmbedFiles.cmake
# where each line of the list is "name|type|path".
file(STRINGS "${LIST}" ENTRIES)
set(body "// Made by cmake/EmbedFiles.cmake from the files it names; not edited.\n#include \"webassets.h\"\n\nnamespace web {\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 type)
  list(GET fields 2 path)
  # Text is served as UTF-8.
  if(type MATCHES "^text/")
    string(APPEND type "; charset=utf-8")
  endif()
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Lines of about 100 bytes, so that diffs and compilers stay easy.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){100})" "\\1\n" hex "${hex}")
  string(APPEND body "const unsigned char Data${index}[] = {\n${hex}\n0};\n\n")
  string(APPEND table "    {\"${name}\", \"${type}\", std::string_view(reinterpret_cast<const char *>(Data${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const WebAsset Assets[] = {\n${table}};\n\n} // namespace\n\n")
string(APPEND body "std::span<const WebAsset> WebAssets() { return Assets; }\n\n")
string(APPEND body "const WebAsset *FindWebAsset(std::string_view name)\n{\n    for (const WebAsset &asset : Assets) {\n        if (asset.name == name)\n            return &asset;\n    }\n    return nullptr;\n}\n\n} // namespace web\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
