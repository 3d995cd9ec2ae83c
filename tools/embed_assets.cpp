// Build-time generator of the embedded page table.
//
//   veltrane_embed_assets OUT.cpp ROOT FILE...
//
// Writes a C++ source that defines vt::shell::asset_table(): one entry per FILE under ROOT, keyed
// by its path relative to ROOT with a leading "/" and forward slashes, sorted in byte order so
// that lookups can bisect. Files whose name starts with "." (editor and folder metadata) are
// left out.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string bytes;
};

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool hidden(const fs::path& relative) {
  for (const auto& part : relative) {
    const std::string s = part.string();
    if (!s.empty() && s[0] == '.' && s != "." && s != "..") return true;
  }
  return false;
}

// Bytes as a run of string literals. Printable ASCII stays readable; everything else, and the
// characters that would end or escape the literal, is written as a three-digit octal escape,
// which (unlike a hex escape) cannot swallow the digit that follows it.
void write_literal(std::ostream& out, const std::string& bytes) {
  constexpr std::size_t kLine = 96;
  std::size_t column = 0;
  out << "    \"";
  for (unsigned char c : bytes) {
    if (column >= kLine) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      column += 4;
    }
    if (c == '\n') {
      out << "\"\n    \"";
      column = 0;
    }
  }
  out << "\"";
}

// A key as the inside of one string literal.
std::string escaped(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: veltrane_embed_assets OUT.cpp ROOT FILE...\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const fs::path root = fs::absolute(argv[2]).lexically_normal();

  std::vector<Entry> entries;
  for (int i = 3; i < argc; ++i) {
    const fs::path file = fs::absolute(argv[i]).lexically_normal();
    const fs::path relative = file.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
      std::cerr << "embed_assets: " << file << " is not under " << root << "\n";
      return 1;
    }
    if (hidden(relative) || !fs::is_regular_file(file)) continue;
    Entry e;
    e.key = "/" + relative.generic_string();
    if (!read_whole(file, e.bytes)) {
      std::cerr << "embed_assets: cannot read " << file << "\n";
      return 1;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].key == entries[i - 1].key) {
      std::cerr << "embed_assets: " << entries[i].key << " given twice\n";
      return 1;
    }
  }

  std::ostringstream src;
  src << "// Generated at build time from the ui folder by veltrane_embed_assets. Do not edit.\n\n"
         "#include \"src/shell/assets.h\"\n\n"
         "namespace vt::shell {\n\n";
  if (entries.empty()) {
    src << "std::span<const Asset> asset_table() { return {}; }\n\n";
  } else {
    src << "namespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      src << "// " << escaped(entries[i].key) << "\n";
      src << "constexpr char kAsset" << i << "[] =\n";
      write_literal(src, entries[i].bytes);
      src << ";\n\n";
    }
    src << "constexpr Asset kTable[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      src << "    {\"" << escaped(entries[i].key) << "\", std::string_view(kAsset" << i
          << ", sizeof kAsset" << i << " - 1)},\n";
    }
    src << "};\n\n}  // namespace\n\n";
    src << "std::span<const Asset> asset_table() { return kTable; }\n\n";
  }
  src << "}  // namespace vt::shell\n";

  const std::string text = src.str();
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "embed_assets: cannot write " << tmp << "\n";
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(tmp, out_path, ec);
  if (ec) {
    std::cerr << "embed_assets: cannot write " << out_path << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
