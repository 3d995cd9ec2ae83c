// The JSON reader on any bytes, with and without duplicate keys allowed. What it reads, the
// writer writes in a form that reads back to the same text.

#include "base/json.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt;
  std::string_view text = fuzz::text_of(data, size);
  json::ReadOptions strict;
  strict.reject_duplicate_keys = true;
  auto strict_value = json::parse(text, strict);
  auto value = json::parse(text);
  // Refusing duplicates can only refuse more.
  fuzz::require(!strict_value.ok() || value.ok(), "strict reading accepted what lenient refused");
  if (!value.ok()) return 0;
  for (const std::string& written : {json::write_compact(*value), json::write_pretty(*value)}) {
    auto again = json::parse(written);
    fuzz::require(again.ok(), "written JSON does not read back");
    fuzz::require(json::write_compact(*again) == json::write_compact(*value),
                  "written JSON reads back as another value");
  }
  return 0;
}
