// The transfers the Manager holds in its two slots, shared by its two source files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/internal/files/manager.h"
#include "common/sha256.h"

namespace velmor::filetransfer {

// An open file descriptor, closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct Manager::Progress {
  std::chrono::steady_clock::time_point last{};
  bool pending = false;  // a chunk was counted without an event
};

struct Manager::Outgoing {
  enum class State { kOffered, kSending, kAwaitingVerify };

  std::string id;
  std::string name;
  int64_t size = 0;
  std::string sha256;
  // Read by the chunk loop only once it runs; the file closes with the last holder.
  Fd file;
  State state = State::kOffered;  // guarded by Manager::mu_
  // Requested when the transfer leaves its slot other than by finishing: the loop stops.
  std::stop_source stop;
  int64_t offset = 0;  // chunk loop only
  Progress progress;   // chunk loop only
};

struct Manager::Incoming {
  std::string id;
  std::string name;  // base name only
  int64_t size = 0;
  std::string sha256;

  std::mutex mu;  // everything below: the delivery thread writes while a caller may close
  Fd file;        // open from acceptFile until the transfer ends
  bool accepted = false;
  std::filesystem::path temp;
  std::filesystem::path target;  // as asked for
  std::filesystem::path chosen;  // the first free form of target when accepted
  Sha256 hash;
  int64_t offset = 0;
  Progress progress;
  bool corruptNext = false;
};

struct Manager::ListWait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<DirListing> answer;
  bool ended = false;
};

}  // namespace velmor::filetransfer
