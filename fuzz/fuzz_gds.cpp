// The GDSII read-back on foreign streams: any bytes give a summary or an error.

#include "eda/layout/gds.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt;
  auto info = layout::summarize_gds(fuzz::text_of(data, size));
  if (info.ok()) (void)layout::gds_info_to_json(*info);
  return 0;
}
