#pragma once
// Key material that wipes itself: every copy is overwritten with zeros when it goes away.

#include <array>
#include <cstddef>
#include <string>

namespace vt::account {

// Overwrites memory in a way the optimiser may not drop.
void wipe(void* data, std::size_t size);
void wipe(std::string& s);

// A 32-byte key. Copies are independent and each is wiped on destruction.
struct SecretKey {
  std::array<unsigned char, 32> bytes{};

  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  ~SecretKey() { wipe(bytes.data(), bytes.size()); }

  const unsigned char* data() const { return bytes.data(); }
  unsigned char* data() { return bytes.data(); }
  static constexpr std::size_t size() { return 32; }
  bool operator==(const SecretKey& o) const { return bytes == o.bytes; }
};

// A text holding a secret (a password, a sealed plaintext) that is wiped when it goes away.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string s) : s_(std::move(s)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(s_); }
  const std::string& str() const { return s_; }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

}  // namespace vt::account
