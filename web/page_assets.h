#pragma once
// The page's files, built into the program from web/page/ (embed_page.cmake): the box may have
// no internet, so nothing is fetched from elsewhere.

#include <optional>
#include <string_view>

struct PageAsset {
  std::string_view type;  // the Content-Type
  std::string_view body;
};

// The file served at `path` ("/" is index.html); nothing for any other path.
std::optional<PageAsset> pageAsset(std::string_view path);
