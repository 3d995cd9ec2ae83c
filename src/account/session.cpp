// What the application state holds of the account client without linking it: the wiping of
// key material and the client's clock. Kept apart from the transport and the cryptography so
// that the core starts without libcurl and OpenSSL.

#include <string.h>

#include <chrono>

#include "src/account/secret.h"
#include "src/account/server_choice.h"

namespace vt::account {

void wipe(void* data, std::size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

void wipe(std::string& s) {
  // The whole capacity: earlier, longer contents may still sit behind the current size.
  if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
  s.clear();
}

std::int64_t system_unix_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace vt::account
