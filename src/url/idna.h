// The one seam between the URL library and a UTS #46 implementation. The
// Linux build binds it to ICU (idna_icu.cpp); another platform may bind it to
// its own IDNA service, as long as it keeps the options below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace url::idna {

// UTS #46 ToASCII on a well-formed UTF-8 domain with the options that the URL
// Standard's "domain to ASCII" gives it when beStrict is false:
// Transitional_Processing off, CheckBidi and CheckJoiners on, CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off. Empty when ToASCII records an
// error. The forbidden-domain-code-point check is the caller's.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace url::idna
