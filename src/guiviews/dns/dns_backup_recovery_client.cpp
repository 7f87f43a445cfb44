/*
 * Takes a pending DNS backup recovery from the service's verdict to a confirmed adoption, one
 * blocking step after another. It fetches and decodes the verdict, stops with success if nothing
 * is required, puts the verdict before the user through the dispatch, and posts the token back
 * only after an accepted answer. A step that fails ends the run with a text for the caller. The
 * same status record feeds the dialog's body, built here as plain text.
 */
#include "guiviews/dns/dns_backup_recovery_client.h"

#include <exception>

#include "base/text.h"
#include "core/app_log.h"
#include "systemdns/dns_backup_adoption_reply.h"
#include "systemdns/dns_managed.h"

namespace vk {

namespace {

// The user's answer, on the GUI thread; a dialog that cannot be made or run is logged and
// counts as not accepted.
bool askOnGUIThread(GUIDispatch& dispatch, const ShowDNSBackupRecoveryDialogFn& showDialog,
                    const DNSBackupRecoveryStatus& v) {
  bool accepted = false;
  try {
    // Capturing the local by reference is sound because the call waits for the answer. An empty
    // showDialog counts as a refusal instead of being called.
    dispatch.askOnUISync([&] { accepted = showDialog && showDialog(v); });
  } catch (const std::exception& e) {
    logf("Диалог восстановления DNS: %v", std::string(e.what()));
    return false;
  }
  return accepted;
}

}  // namespace

Status recoverDNSBackupFromGUI(GUIDispatch& dispatch, platform::HTTPClient& http,
                               const ShowDNSBackupRecoveryDialogFn& showDialog, const std::string& baseURL) {
  auto reply = serviceAPIGet(http, "/dns/backup/recovery", kDNSBackupRecoveryRequestTimeout, baseURL);
  if (!reply) return fail(reply.error().wrap("проверка резервной копии DNS"));
  // An older service answers 404 here.
  if (reply->status != 200) return fail("служба не поддерживает проверку резервной копии DNS; обновите файл службы");
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  if (!value) return fail(value.error());
  auto status = decodeDNSBackupRecoveryStatus(*value);
  if (!status) return fail(status.error());
  const DNSBackupRecoveryStatus& v = *status;
  if (!v.Required) return {};

  if (!askOnGUIThread(dispatch, showDialog, v)) {
    // With CanAdopt the refusal was the user's choice; without it the dialog could only inform, so
    // the service's own reason becomes the error.
    if (v.CanAdopt) return fail("принятие текущих DNS отложено пользователем; старая копия сохранена");
    return fail(v.BlockReason);
  }
  JSON confirmation = JSON::object();
  confirmation["confirm_current_dns"] = true;
  confirmation["token"] = v.Token;
  auto adopted = serviceAPIPostJSON(http, "/dns/backup/adopt", dumpCompact(confirmation),
                                    kDNSBackupRecoveryRequestTimeout, baseURL);
  if (!adopted) return fail(adopted.error().wrap("не удалось подтвердить принятие DNS; повторите проверку"));
  auto answer = parseFirstJSONValue(adopted->body, kServiceAPIMaxReplyBytes);
  if (!answer) return fail(answer.error());
  auto decoded = fromJSON<DNSBackupAdoptionReply>(*answer);
  if (!decoded) return fail(decoded.error());
  // Both signs are needed: a 500 whose body says "ok":true still fails, with its message as the
  // error.
  if (adopted->status == 200 && decoded->OK) {
    logf("%s Архив: %s", decoded->Message, decoded->Archive.value_or(""));
    return {};
  }
  const std::string text(trimSpace(decoded->Message));
  return fail(text.empty() ? std::string("не задан") : text);
}

std::string dnsBackupRecoveryText(const DNSBackupRecoveryStatus& v) {
  constexpr std::string_view nl = "\r\n";
  std::string text;
  // Ends each line with CR LF, so line("") gives a blank one. The last paragraph is appended
  // without it, so an adoptable text has no trailing line break.
  const auto line = [&](std::string_view t) {
    text += t;
    text += nl;
  };
  line(v.Message);
  line("");
  if (!v.BlockReason.empty()) {
    line(v.BlockReason);
    line("");
  }
  if (!v.Interfaces.empty()) {
    line("Текущие настройки Windows:");
    for (const DNSBackupItem& item : v.Interfaces) line("• " + dnsInterfaceDescription(item));
  }
  if (v.CanAdopt) {
    line("");
    line(
        "Подтвердите, что это ваши исходные настройки. Программа сохранит старый файл в архиве и создаст новую "
        "копию с режимами DNS и идентификаторами интерфейсов.");
    line("");
    text +=
        "IP-адреса интерфейсов не изменяются. При дальнейшем запуске прокси DNS переключится на локальный адрес; при "
        "остановке будут возвращены подтверждённые настройки. Копия исходного состояния IPv6 сохраняется отдельно.";
  }
  return text;
}

}  // namespace vk
