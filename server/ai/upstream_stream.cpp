/*
 * Splits the byte stream into Server-Sent Events lines, keeps only data lines, and parses each
 * JSON payload into answer text, a finish flag and a token count. feed carries a partial line
 * across calls in pending_. finish handles an unterminated last line and judges completeness. The
 * first error is kept in failed_ and returned by every later call.
 */
#include "server/ai/upstream_stream.h"

#include <nlohmann/json.hpp>

#include "common/json_parse.h"

namespace velmor::server::ai {

Status UpstreamStreamReader::feed(std::string_view bytes) {
  if (failed_) return *failed_;
  // Stops at done_, so bytes after "[DONE]" are neither parsed nor buffered.
  while (!bytes.empty() && !done_) {
    const auto nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    // Counts the held part too, so a line split across many chunks is still bounded.
    if (pending_.size() + piece.size() > kMaxLine) {
      failed_ = Error{"the assistant service sent a line over " + std::to_string(kMaxLine) + " bytes"};
      return *failed_;
    }
    if (nl == std::string_view::npos) {
      pending_.append(piece);
      // No line end yet: the rest waits for the next feed.
      break;
    }
    bytes.remove_prefix(nl + 1);
    // A line begun in an earlier chunk is completed in pending_; otherwise the piece is used
    // without copying.
    std::string_view whole = piece;
    if (!pending_.empty()) {
      pending_.append(piece);
      whole = pending_;
    }
    // Drops the CR of a CRLF line end.
    if (whole.ends_with('\r')) whole.remove_suffix(1);
    Status st = line(whole);
    // Cleared only after line(), because whole may point into pending_.
    pending_.clear();
    if (!st) {
      failed_ = st.error();
      return *failed_;
    }
  }
  return {};
}

Status UpstreamStreamReader::finish() {
  if (failed_) return *failed_;
  // A last line without its line end still counts.
  if (!done_ && !pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    if (last.ends_with('\r')) last.pop_back();
    if (auto st = line(last); !st) {
      failed_ = st.error();
      return *failed_;
    }
  }
  // A finish reason without "[DONE]" passes; with neither, the answer counts as cut off.
  if (!done_ && !finished_) return Error{"the assistant service ended its answer before finishing it"};
  return {};
}

Status UpstreamStreamReader::line(std::string_view line) {
  // Event names, ids, comments (keep-alives) and blank lines carry nothing for us.
  if (!line.starts_with("data:")) return {};
  // 5 is the length of "data:"; one following space is optional.
  line.remove_prefix(5);
  if (line.starts_with(' ')) line.remove_prefix(1);
  return data(line);
}

Status UpstreamStreamReader::data(std::string_view payload) {
  if (payload == "[DONE]") {
    done_ = true;
    return {};
  }
  const nlohmann::json j = velmor::json::parseLimited(payload);
  // Each data line must be a whole JSON object; events split over several data lines are not
  // joined.
  if (j.is_discarded() || !j.is_object()) return Error{"the assistant service sent a line that is not JSON"};
  // A null "error" counts as absent.
  if (auto e = j.find("error"); e != j.end() && !e->is_null()) {
    std::string message = "unknown error";
    if (e->is_string()) {
      message = e->get<std::string>();
    } else if (e->is_object()) {
      if (auto m = e->find("message"); m != e->end() && m->is_string()) message = m->get<std::string>();
    }
    return Error{"the assistant service failed: " + message};
  }
  // Only the first choice is read.
  if (auto c = j.find("choices"); c != j.end() && c->is_array() && !c->empty()) {
    const auto& choice = c->front();
    if (choice.is_object()) {
      if (auto d = choice.find("delta"); d != choice.end() && d->is_object()) {
        if (auto t = d->find("content"); t != d->end() && t->is_string()) {
          const auto& piece = t->get_ref<const std::string&>();
          // Checked before appending, so text_ never exceeds kMaxAnswer.
          if (text_.size() + piece.size() > kMaxAnswer) {
            return Error{"the assistant's answer is longer than " + std::to_string(kMaxAnswer) + " bytes"};
          }
          text_ += piece;
        }
      }
      // Any string counts, whatever the reason.
      if (auto f = choice.find("finish_reason"); f != choice.end() && f->is_string()) finished_ = true;
    }
  }
  if (auto u = j.find("usage"); u != j.end() && u->is_object()) {
    // Negative or non-integer counts are ignored; a later usage replaces an earlier one.
    if (auto t = u->find("total_tokens"); t != u->end() && t->is_number_integer() && t->get<int64_t>() >= 0) {
      totalTokens_ = t->get<int64_t>();
    }
  }
  return {};
}

}  // namespace velmor::server::ai
