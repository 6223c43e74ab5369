// application/x-www-form-urlencoded (URL Standard), the format of a query
// as URLSearchParams reads and writes it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

using NameValueList = std::vector<std::pair<std::string, std::string>>;

// "application/x-www-form-urlencoded parser": names and values are decoded
// ('+' is a space, %XX a byte) and come back as UTF-8, ill-formed sequences
// replaced by U+FFFD.
NameValueList parse_form_urlencoded(std::string_view input);

// "application/x-www-form-urlencoded serializer" with UTF-8.
std::string serialize_form_urlencoded(const NameValueList& list);

}  // namespace url
