/*
 * Strips wrapping from script output, then parses the rest under a size limit.
 */
#include "systemdns/powershell_json.h"

#include "base/text.h"

namespace vk {

Result<JSON> decodePowerShellJSON(std::string_view output) {
  std::string_view text = trimSpace(output);
  // The second trim catches blanks after the mark.
  if (text.starts_with("\xEF\xBB\xBF")) text = trimSpace(text.substr(3));
  if (text.empty() || text == "null") return fail(errPowerShellNoData);
  return parseJSON(text, kPowerShellJSONLimit);
}

}  // namespace vk
