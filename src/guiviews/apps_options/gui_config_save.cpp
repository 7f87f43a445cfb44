/*
 * Offers a configuration to the service first and writes the file second, for the options form and
 * for the DNS form. A reply marked Refused ends either path before the file is touched. Otherwise
 * the file is written whether or not the service confirmed, and the two results together choose
 * the message. The return value speaks for the service alone, so a caller can't read the file's
 * fate from it.
 */
#include "guiviews/apps_options/gui_config_save.h"

#include "base/format.h"
#include "base/text.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/config_files.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {
namespace {

void say(const GUIConfigFormDeps& d, const std::string& line) {
  if (d.log) {
    d.log(line);
  } else {
    writeAppLogLine(line);
  }
}

// The file write; a failure of the machine-wide one leaves the edit in the per-user copy only,
// which goes to the service once it answers.
Status writeConfigFile(const GUIConfigFormDeps& d, const VeskConfig& config) {
  // The saveConfig hook, when set, replaces the core's file write. The hand-over hook hangs on the
  // write's result alone, so it also runs when the service has already confirmed.
  Status written = d.saveConfig ? d.saveConfig(config) : saveConfig(config);
  if (!written && d.handOverWhenServiceAnswers) d.handOverWhenServiceAnswers();
  return written;
}

}  // namespace

bool saveConfigSnapshot(const GUIConfigFormDeps& d, const VeskConfig& config) {
  ServiceConfigSyncResponse reply;
  // Without an HTTP client nothing is sent: reply keeps its defaults, confirmed is false, and the
  // file write still follows.
  const bool confirmed = d.http && syncConfigToService(*d.http, config, d.baseURL, &reply);
  // A value the service refused is stored nowhere, as the DNS form's apply does.
  if (reply.Refused) {
    say(d, sformat("Настройки не сохранены: служба отклонила их: %s", trimSpace(reply.Message)));
    return false;
  }
  const Status written = writeConfigFile(d, config);
  // Confirmation is tested before the write result, so a failed local write goes unlogged here
  // once the service holds the settings.
  if (confirmed) {
    say(d, sformat("Настройки сохранены в общем конфиге службы: %s", serviceConfigPath()));
  } else if (!written) {
    say(d, sformat("Save config warning: общий ProgramData config недоступен (%v), сохранён legacy fallback: %s",
                   written.error(), legacyUserConfigPath()));
  } else {
    say(d,
        sformat("Настройки сохранены в общем конфиге, но применение службой не подтверждено: %s", serviceConfigPath()));
  }
  return confirmed;
}

// Builds both texts from its arguments alone, touching neither UI nor log. A live apply outranks
// the file result: revision 7 with 12 rules gives "rev 7, правил 12" even if fileWrite failed.
DNSConfigApplyOutcome dnsConfigApplyOutcome(bool applied, const ServiceConfigSyncResponse& reply,
                                            const Status& fileWrite) {
  if (applied) {
    return {sformat("Применено: rev %d, правил %d, %s", reply.DNSProxy.ConfigRevision, reply.DNSProxy.DomainRules,
                    formatRFC3339Time(reply.DNSProxy.ConfigAppliedAt)),
            sformat("DNS Proxy config applied live: revision=%d rules=%d", reply.DNSProxy.ConfigRevision,
                    reply.DNSProxy.DomainRules)};
  }
  if (!fileWrite) {
    return {"Не применено: служба недоступна, запись общего конфига не удалась",
            sformat("DNS Proxy config apply failed: service=%s local=%v", reply.Message, fileWrite.error())};
  }
  // The trimmed text only decides the status line: " timeout " ends it with "timeout", while a
  // blank message falls back to "служба недоступна". The log line keeps the message untrimmed.
  const std::string_view reason = trimSpace(reply.Message);
  return {"Сохранено, но не применено: " + (reason.empty() ? std::string("служба недоступна") : std::string(reason)),
          sformat("DNS Proxy config saved locally but service apply failed: %s", reply.Message)};
}

DNSConfigApplied applyDNSConfigSnapshot(const GUIConfigFormDeps& d, const VeskConfig& config) {
  auto [applied, reply] =
      d.http ? syncConfigToServiceDetailed(*d.http, config, d.baseURL) : std::pair{false, ServiceConfigSyncResponse{}};
  // A value the service refused is stored nowhere: the next start would refuse it the same way.
  if (reply.Refused) {
    if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.dnsSettingsStatusLabel, "Не применено: " + reply.Message);
    say(d, sformat("DNS Proxy config refused by the service: %s", reply.Message));
    if (d.requestStatusRefresh) d.requestStatusRefresh(true);
    return DNSConfigApplied::refused;
  }
  const Status written = writeConfigFile(d, config);
  const DNSConfigApplyOutcome outcome = dnsConfigApplyOutcome(applied, reply, written);
  if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.dnsSettingsStatusLabel, outcome.status);
  say(d, outcome.logLine);
  if (d.requestStatusRefresh) d.requestStatusRefresh(true);
  // notConfirmed covers both a written file and a failed write; only the label and the log tell
  // them apart.
  return applied ? DNSConfigApplied::applied : DNSConfigApplied::notConfirmed;
}

}  // namespace vk
