// Running SHA-256 over bytes fed in pieces, written as 64 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmor::filetransfer {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const uint8_t> bytes);
  // The digest of everything fed so far; the state is spent afterwards.
  std::string finishHex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace velmor::filetransfer
