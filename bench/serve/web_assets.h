// The page, built into the program: each file's path (as the browser asks for it), type and bytes.
#pragma once

#include <string_view>

namespace serve {

struct WebAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
};

// nullptr for a path that is not part of the page.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace serve
