// The server's copy of the book on the wire: groups and contacts with every key always written,
// and the decoding of the arrays the server answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/internal/book/records.h"
#include "common/result.h"

namespace velmor::account {

nlohmann::ordered_json remoteGroup(const book::Group& g);
// `passwordEnc` as it goes to the server (sealed, or empty).
nlohmann::ordered_json remoteContact(const book::Contact& c, const std::string& passwordEnc);

// A JSON array of groups or contacts; any element or key of the wrong type fails the whole answer,
// naming it ("contacts[3].updatedAt: not an integer"). A decoded contact's `password` holds the
// received `passwordEnc`, still to be opened.
Result<std::vector<book::Group>> decodeGroups(std::string_view body);
Result<std::vector<book::Contact>> decodeContacts(std::string_view body);

}  // namespace velmor::account
