// JSON-level codec of the configuration record, for records that embed it.
#pragma once

#include "base/json.h"
#include "core/config.h"

namespace vk {

JSON configToJSON(const VeskConfig& config);
Status decodeConfigFields(const JSON& value, VeskConfig& config);

}  // namespace vk
