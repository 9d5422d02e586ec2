// Unattended access, on the agent: the request is answered without a check, the session starts
// locked, and the password arrives on its encrypted control channel. The guard decides who may
// try at all; every failure is logged and shown to the person at this machine.
#include "app/internal/auth/unattended_password.h"
#include "app/internal/controller/session_controller.h"
#include "common/log.h"

namespace velmor::controller {
namespace {

nlohmann::json failuresJson(const auth::FailureReport& r, std::chrono::steady_clock::time_point now) {
  int64_t suspended = 0;
  if (r.suspendedUntil && *r.suspendedUntil > now) {
    suspended = std::chrono::ceil<std::chrono::seconds>(*r.suspendedUntil - now).count();
  }
  return {{"count", r.failures}, {"lastRequester", r.requester}, {"suspendedSeconds", suspended}};
}

}  // namespace

std::string SessionController::checkUnattendedPassword(const std::string& requester,
                                                       const std::string& password) {
  const auto at = now();
  if (auto refusal = guard_.check(requester, at)) {
    log::warn("unattended password not checked: too many failures", {{"requester", requester}});
    return kTooManyAttempts;
  }
  const std::string hash = deps_.unattendedPasswordHash ? deps_.unattendedPasswordHash() : "";
  if (!hash.empty() && !password.empty() && auth::verifyArgon2id(password, hash)) {
    guard_.recordSuccess(requester);
    log::info("unattended access granted", {{"requester", requester}});
    return "";
  }
  const auth::FailureReport report = guard_.recordFailure(requester, at);
  log::warn("unattended password refused", {{"requester", requester},
                                            {"failures", report.failures},
                                            {"suspended", report.suspendedUntil.has_value()}});
  emit("unattended:failed", failuresJson(report, at));
  return "wrong_password";
}

nlohmann::json SessionController::unattendedFailures() {
  const auto at = now();
  auto report = guard_.lastReport(at);
  if (!report) return nullptr;
  return failuresJson(*report, at);
}

}  // namespace velmor::controller
