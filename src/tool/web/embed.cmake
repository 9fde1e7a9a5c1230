# Writes the page's files into one C++ unit, so that the binary serves them
# without reading anything at run time.
#   cmake -DOUT=web_assets.cpp -DFILES="a;b" -P embed.cmake
cmake_minimum_required(VERSION 3.25)

set(body "")
set(table "")
set(n 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  get_filename_component(ext "${path}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "embed.cmake: no content type for ${name}")
  endif()
  if(name STREQUAL "index.html")
    set(url "/")
  else()
    set(url "/${name}")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" bytes "${bytes}")
  string(APPEND body "constexpr unsigned char kFile${n}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${url}\", \"${type}\", {reinterpret_cast<const char*>(kFile${n}), ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()

set(text "// Generated from src/tool/web/ by embed.cmake; do not edit.
#include \"tool/web_assets.hpp\"

namespace kavrel::tool {
namespace {
${body}
const Asset kAssets[] = {
${table}};
}  // namespace

std::span<const Asset> web_assets() noexcept { return kAssets; }

}  // namespace kavrel::tool
")
# Rewritten only when it changes, so an unchanged page rebuilds nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
