#pragma once
// The exports folder inside the data folder, and the rule that turns a page's text into a file
// name there.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::store {

// Keeps letters and digits of any script, ".", "_" and "-"; every other Unicode scalar becomes
// one "_". An empty name gives "export.txt". No extension is added.
std::string safe_file_name(std::string_view name);

// The name `export_file` writes under: safe_file_name(name), refused when it is "." or "..",
// which name the exports folder itself or its parent.
Result<std::string> export_file_name(std::string_view name);

// A path as UTF-8 text for the pages; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// `{data_dir}/exports`, created with its missing parents; the error is the bare system text.
Result<std::filesystem::path> ensure_exports_dir(const std::filesystem::path& data_dir);

}  // namespace vt::store
