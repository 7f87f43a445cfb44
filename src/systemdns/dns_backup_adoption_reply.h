// The reply of POST /dns/backup/adopt: "archive" only when adopted. The GUI reads it back with
// unknown keys ignored, a missing or null key zero, a value of the wrong type failing.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/json_fields.h"

namespace vk {

struct DNSBackupAdoptionReply {
  bool OK = false;
  std::string Message;
  std::optional<std::string> Archive;
};

template <>
struct JSONRecord<DNSBackupAdoptionReply> {
  using R = DNSBackupAdoptionReply;
  static constexpr std::string_view name = "adoption";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("message", &R::Message),
      jsonField("archive", &R::Archive).omitEmpty(),
  };
};

}  // namespace vk
