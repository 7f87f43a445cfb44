// The answers of the rules and update server on one body: the rules protocol's record (the
// rules, the login token, the history of the common list) and the update check's offer, read
// field by field, then what the client makes of them. A broken property aborts, so the replay
// run and libFuzzer both report it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domainrules/common_versions.h"
#include "domainrules/rules_protocol.h"
#include "update/update_client.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "server_answers_fuzz: broken property: %s\n", what);
  std::abort();
}

// Writes the components with dots between them, so {15, 13, 35} becomes "15.13.35" and an empty
// list becomes an empty string.
std::string joined(const std::vector<std::uint32_t>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "." : "") + std::to_string(parts[i]);
  return out;
}

// Text that is no version passes quietly, since the properties bind only what the parser accepts.
// The rebuilt text is compared by components and not by characters, because joined writes nothing
// but Parts.
void checkVersion(std::string_view text) {
  const auto version = vk::parseAppVersion(text);
  if (!version) return;
  check(!version->Parts.empty(), "a version has a component");
  check(vk::compareAppVersions(version->Parts, version->Parts) == 0, "a version equals itself");
  const auto again = vk::parseAppVersion(joined(version->Parts));
  check(again && vk::compareAppVersions(again->Parts, version->Parts) == 0, "a version written out reads back");
}

void checkRulesAnswer(std::string_view body) {
  const auto answer = vk::decodeRemoteDomainRulesResponse(body);
  if (!answer) {
    check(!answer.error().message().empty(), "a refused answer says why");
    return;
  }
  // The results of the display calls are dropped: they only have to survive whatever field values
  // an accepted answer can carry.
  for (const auto& entry : answer->History) {
    (void)vk::commonVersionDisplayText(answer->CurrentVersion, entry);
    (void)vk::localizeCommonVersionChangeType(entry.ChangeType);
  }
  // Both the common list and its items may be absent from an accepted answer; either case stands
  // for an empty list and is tested before it is dereferenced.
  const std::vector<std::string> current =
      answer->Common && answer->Common->Items ? *answer->Common->Items : std::vector<std::string>{};
  (void)vk::formatCommonVersionSnapshot(current, answer->CurrentVersion, answer->VersionSnapshot);
  (void)vk::localizeDomainRulesServerError(answer->Error, 400);
}

void checkUpdateAnswer(std::string_view body) {
  const auto answer = vk::decodeAppUpdateResponse(body);
  if (!answer) {
    check(!answer.error().message().empty(), "a refused offer says why");
    return;
  }
  const vk::appReleaseInfo& offered = answer->Release;
  // Neither field has to parse here, as checkVersion returns early on text that is no version.
  checkVersion(offered.Version);
  checkVersion(offered.Build);
  const std::string folder = vk::appUpdateBuildFolder(offered.Build);
  // The two dot names need a test of their own: ".." consists of characters that the loop below
  // allows, yet as a path it means the parent folder.
  check(!folder.empty() && folder != "." && folder != "..", "a build folder is a name");
  for (char c : folder) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    check(plain, "a build folder holds plain characters only");
  }
  const auto refusal = vk::appUpdateOfferRefusal("15.13.35-fuzz", offered);
  // The property runs one way only. A refused offer may still be downloadable, but an offer that
  // is not refused must have no download refusal either.
  if (!refusal) check(!vk::appReleaseDownloadRefusal(offered), "an accepted offer can be downloaded");
  // The release passed in is empty, so a result that equals a filled-in offer must have taken its
  // fields from the answer.
  const vk::LatestAppUpdate latest = vk::latestAppUpdateFromResponse(vk::appReleaseInfo{}, *answer, "15.13.35-fuzz");
  if (!latest.Err && !latest.Link.empty())
    check(latest.Release == offered, "the release downloaded is the one offered");
}

}  // namespace

// The same bytes go to all three checks. The last call hands them to the version parser raw, so it
// also sees text that never got through the offer decoder.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  checkRulesAnswer(body);
  checkUpdateAnswer(body);
  checkVersion(body);
  return 0;
}
