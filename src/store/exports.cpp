/*
 * Reduces a requested export name to a single file name and prepares the exports folder under the
 * data directory. Names are walked as UTF-8, one character at a time, and each character that is
 * not kept, path separators included, becomes one underscore.
 */
#include "src/store/exports.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/files.h"

namespace vt::store {

namespace {

bool keeps(UChar32 c) {
  if (c == '.' || c == '_' || c == '-') return true;
  // Unicode properties rather than ASCII tests let names in Chinese and other scripts through
  // unchanged.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string safe_file_name(std::string_view name) {
  if (name.empty()) return "export.txt";
  std::string out;
  out.reserve(name.size());
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t n = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the character and sets c negative on malformed bytes, so the loop
    // advances either way.
    U8_NEXT(p, i, n, c);
    // A malformed sequence counts as one character and is replaced like any other.
    if (c >= 0 && keeps(c)) {
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out += '_';
    }
  }
  return out;
}

Result<std::string> export_file_name(std::string_view name) {
  std::string file = safe_file_name(name);
  // Only the whole names "." and ".." are refused; "../x" has already become ".._x", an ordinary
  // name.
  if (file == "." || file == "..") return Err(ErrKind::export_name_dots, {});
  return file;
}

std::string path_text(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
  const int32_t n = static_cast<int32_t>(raw.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0) {
      out.append(raw, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      // U+FFFD stands in for malformed bytes, so the result is valid UTF-8.
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

Result<std::filesystem::path> ensure_exports_dir(const std::filesystem::path& data_dir) {
  auto dir = data_dir / "exports";
  // A link would carry every export to wherever it points, outside the data folder.
  std::error_code ec;
  // symlink_status looks at the link itself instead of following it. A folder that does not exist
  // yet is no link and passes on to creation.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(dir, ec))) {
    return Err(ErrKind::exports_symlink, {path_text(dir)});
  }
  VT_CHECK(files::create_dirs(dir));
  return dir;
}

}  // namespace vt::store
