// The page table generator and lookup, on a fixture folder built into this test's own table:
// every byte value, names with blanks, an empty file, and hidden files that must stay out.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "src/shell/assets.h"

namespace fs = std::filesystem;
using vt::shell::asset_table;
using vt::shell::find_asset;
using vt::shell::mime_type;

namespace {

std::map<std::string, std::string> visible_fixture_files() {
  const fs::path root = VT_SHELL_FIXTURE_UI;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out["/" + fs::relative(it->path(), root).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

}  // namespace

TEST(EmbeddedAssets, CarriesEveryVisibleFileByteForByte) {
  const auto files = visible_fixture_files();
  ASSERT_EQ(files.size(), 4u);  // index.html, js/a b.js, bin/all_bytes.bin, empty.txt
  ASSERT_EQ(asset_table().size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    auto found = find_asset(key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(std::string(*found), bytes);
  }
  // The binary fixture holds every byte value, NUL included, and the "??=" and "\101" that a
  // careless literal writer would turn into other bytes.
  auto binary = find_asset("/bin/all_bytes.bin");
  ASSERT_TRUE(binary.has_value());
  EXPECT_GT(binary->size(), 256u);
  EXPECT_EQ(find_asset("/empty.txt").value_or("x"), "");
}

TEST(EmbeddedAssets, LeavesHiddenFilesOut) {
  for (const char* key : {"/.hidden", "/js/.tmp-edit", "/.git-like/config"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(find_asset(key).has_value());
  }
}

TEST(EmbeddedAssets, LookupIsExact) {
  const auto table = asset_table();
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  EXPECT_TRUE(find_asset("/js/a b.js").has_value());
  for (const char* key : {"", "/", "index.html", "/Index.html", "/index.html/", "/./index.html",
                          "/js/../index.html", "/js/a%20b.js", "/index.htm"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(find_asset(key).has_value());
  }
}

TEST(MimeType, ByExtension) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/js/core.js", "text/javascript; charset=utf-8"},
      {"/JS/CORE.JS", "text/javascript; charset=utf-8"},
      {"/data/demo.json", "application/json"},
      {"/img/logo.svg", "image/svg+xml"},
      {"/img/icon.png", "image/png"},
      {"/fonts/x.woff2", "font/woff2"},
      {"/vendor/three.min.js", "text/javascript; charset=utf-8"},
      {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(mime_type(c.path), c.want);
  }
}
