// The strict decoder of the DNS backup adoption request {"token", "confirm_current_dns"}.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "service/api_http.h"

namespace vk {

inline constexpr std::size_t kDNSBackupAdoptionBodyLimit = 2048;
inline constexpr std::size_t kDNSBackupAdoptionTokenLength = 64;

// The token. Refused: another method, content type or an "Origin" header; a body that is not
// one JSON object with only those two keys (the decoder's text); anything after it; no
// explicit confirmation or a token of another length.
Result<std::string> decodeDNSBackupAdoptionRequest(const APIRequest& request);

}  // namespace vk
