// JSON text of the book's files: parsing with the decoder's reason kept, and strings written the
// way the archive's authenticated data needs them.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace velmor::book {

// Parses text from outside (with the nesting limit of json::parseLimited); on failure the
// decoder's reason, such as "syntax error while parsing value - invalid literal; last read: 'x'".
Result<nlohmann::json> parseJson(std::string_view text);

// Appends `s` as a JSON string. Besides the escapes every encoder makes, "<", ">", "&", U+2028 and
// U+2029 are written as \u escapes (so the text can sit in HTML or a script unchanged) and each
// byte that is not valid UTF-8 as \ufffd.
void appendQuoted(std::string& out, std::string_view s);
std::string jsonQuoted(std::string_view s);

}  // namespace velmor::book
