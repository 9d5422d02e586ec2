// Running SHA-256 over bytes fed in pieces: file transfers check what crossed the channel with it,
// updates what they downloaded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmor {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const uint8_t> bytes);
  // The digest of everything fed so far; the state is spent afterwards.
  std::array<uint8_t, 32> finish();
  // The same as 64 lower-case hexadecimal digits.
  std::string finishHex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace velmor
