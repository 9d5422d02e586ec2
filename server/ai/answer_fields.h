// The structured part of an answer. The system prompt has the model end an answer that asks for a
// screenshot or proposes a command with one fenced block "```json {...} ```"; people never see that
// block, the program gets its members as the final chunk's fields.
#pragma once

#include <string>
#include <string_view>

namespace velmor::server::ai {

struct AnswerFields {
  bool requestScreenshot = false;
  std::string screenshotPrompt;
  bool requestCommand = false;
  std::string commandToRun;
  std::string commandShell;
  std::string commandReason;
};

struct ParsedAnswer {
  std::string content;  // the answer without the fields block, trimmed
  AnswerFields fields;
};

// The part of a growing answer to show: cut where a fields block opens (or may be opening, when the
// text ends in the first characters of a fence), so the block never flickers into view.
std::string visibleText(std::string_view partial);

// The finished answer: the last fields block is taken out and read. A block that is not a JSON object
// with at least one of the fields is left in the content (it is the model quoting JSON, not answering
// with fields) and sets nothing. A proposed command without a shell gets `defaultShell`.
ParsedAnswer parseAnswer(std::string_view text, std::string_view defaultShell);

}  // namespace velmor::server::ai
