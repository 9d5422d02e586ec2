// Produces one answer for its stream: asks the assistant service, passes the growing text on as
// {"partial_text"} chunks, then stores the exchange, charges the device and ends with one
// {"is_final": true, ...} chunk, or with {"error"} when the service fails, stalls or takes too long.
#pragma once

#include <string>

#include "server/ai/ai_config.h"
#include "server/ai/ai_store.h"
#include "server/ai/answer_fields.h"
#include "server/ai/credits.h"
#include "server/ai/pending_answers.h"
#include "server/ai/upstream_client.h"
#include "server/http_routes.h"

namespace velmor::server::ai {

struct AnswerDeps {
  const AiConfig& cfg;
  AiStore& store;
  Credits& credits;
  const UpstreamClient& upstream;
};

// Blocks until the answer is complete, has failed, or the client has gone.
void produceAnswer(const AnswerDeps& deps, const PendingAnswer& job, StreamSink& sink);

// One "data: <json>\n\n" event of each kind.
std::string partialEvent(const std::string& text);
std::string finalEvent(const ParsedAnswer& answer);
std::string errorEvent(const std::string& error);

}  // namespace velmor::server::ai
