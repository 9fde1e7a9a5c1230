// The control page's files, embedded in the binary at build time from
// src/tool/web/ (index.html is served as "/").
#pragma once

#include <span>
#include <string_view>

namespace kavrel::tool {

struct Asset {
  std::string_view path;          // "/", "/app.js", ...
  std::string_view content_type;  // with charset for text
  std::string_view body;
};

std::span<const Asset> web_assets() noexcept;

}  // namespace kavrel::tool
