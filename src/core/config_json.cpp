/*
 * Turns the configuration record into JSON text and back; the encoders share one toJSON and differ
 * in layout, while the decoder parses first and then reads the value over a copy of the base.
 */
#include "core/config_json.h"

#include "base/format.h"
#include "core/config_json_fields.h"

namespace vk {

std::string encodeConfigIndented(const VeskConfig& config) { return dumpIndentedHTMLSafe(toJSON(config)); }
std::string encodeConfigCompact(const VeskConfig& config) { return dumpCompactHTMLSafe(toJSON(config)); }

std::string configTooLargeMessage(std::size_t bytes) {
  // Shifting right by 20 divides by 1048576, so the limit is printed in whole megabytes.
  return sformat("конфигурация слишком велика: %d байт, допускается не более %d МБ", bytes, kMaxConfigBytes >> 20);
}

Result<VeskConfig> decodeConfigOver(std::string_view document, const VeskConfig& base, JSONExtent extent) {
  auto parsed = parseJSONReplacingInvalid(document, kMaxConfigBytes, extent);
  if (!parsed) return fail(parsed.error());
  VeskConfig config = base;
  if (parsed->is_null()) return config;  // a bare null decodes to nothing, as for any record
  if (Status decoded = readJSONOver(*parsed, config); !decoded) return fail(decoded.error());
  return config;
}

}  // namespace vk
