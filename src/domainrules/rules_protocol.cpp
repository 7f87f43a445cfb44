#include "domainrules/rules_protocol.h"

#include <algorithm>
#include <map>

#include "base/json.h"
#include "base/text.h"

namespace vk {
namespace {

// Answers are read up to 2 MiB; the parser's own bound sits just above.
constexpr std::size_t kMaxAnswerBytes = 4 << 20;

std::optional<remoteRuleList> readRuleList(JSONObjectReader& r, std::string_view key) {
  const JSON* value = r.getObject(key);
  if (value == nullptr) return std::nullopt;
  JSONObjectReader inner(*value, r.fieldName(key));
  remoteRuleList list;
  list.Items = inner.getStringList("items");
  list.Version = inner.getString("version").value_or("");
  list.UpdatedAt = inner.getString("updated_at").value_or("");
  if (Status s = inner.finish(); !s) r.addError(s.error());
  return list;
}

void readVersion(JSONObjectReader& r, remoteCommonVersion& v) {
  v.Version = r.getString("version").value_or("");
  v.CreatedAt = r.getString("created_at").value_or("");
  v.ChangeType = r.getString("change_type").value_or("");
  v.RestoredFromVersion = r.getString("restored_from_version").value_or("");
  v.ItemCount = r.getInt("item_count").value_or(0);
  v.ContentSHA256 = r.getString("content_sha256").value_or("");
  v.AppVersion = r.getString("app_version").value_or("");
  v.CreatedByThisInstallation = r.getBool("created_by_this_installation").value_or(false);
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

Result<remoteDomainRulesResponse> decodeRemoteDomainRulesResponse(std::string_view body) {
  auto parsed = parseJSON(body, kMaxAnswerBytes);
  if (!parsed) return fail(parsed.error());
  JSONObjectReader r(*parsed, "answer");
  remoteDomainRulesResponse a;
  a.OK = r.getBool("ok").value_or(false);
  a.Message = r.getString("message").value_or("");
  a.Error = r.getString("error").value_or("");
  a.InstallationID = r.getString("installation_id").value_or("");
  a.InstallationSecret = r.getString("installation_secret").value_or("");
  a.SessionToken = r.getString("session_token").value_or("");
  a.SessionExpiresAt = r.getString("session_expires_at").value_or("");
  a.AdminBlocked = r.getBool("admin_blocked").value_or(false);
  a.AdminLockedUntil = r.getString("admin_locked_until").value_or("");
  a.Common = readRuleList(r, "common");
  a.Personal = readRuleList(r, "personal");
  a.EffectiveItems = r.getStringList("effective_items").value_or(std::vector<std::string>{});
  a.CurrentVersion = r.getString("current_version").value_or("");
  if (const JSON* history = r.getArray("history")) {
    for (const JSON& item : *history) {
      JSONObjectReader inner(item, r.fieldName("history"));
      remoteCommonVersion v;
      readVersion(inner, v);
      if (Status s = inner.finish(); !s) r.addError(s.error());
      a.History.push_back(std::move(v));
    }
  }
  if (const JSON* snapshot = r.getObject("version_snapshot")) {
    JSONObjectReader inner(*snapshot, r.fieldName("version_snapshot"));
    readVersion(inner, a.VersionSnapshot);
    a.VersionSnapshot.Items = inner.getStringList("items").value_or(std::vector<std::string>{});
    if (Status s = inner.finish(); !s) r.addError(s.error());
  }
  a.RestoredFromVersion = r.getString("restored_from_version").value_or("");
  a.NewVersion = r.getString("new_version").value_or("");
  if (Status s = r.finish(); !s) return fail(s.error());
  return a;
}

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string encodeRulesQuery(std::string_view action, const QueryPairs& extra) {
  std::map<std::string, std::vector<std::string>> byKey;
  byKey["action"].emplace_back(action);
  for (const auto& [key, value] : extra) byKey[key].push_back(value);
  std::string out;
  for (const auto& [key, values] : byKey) {
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      out += queryEscape(key) + "=" + queryEscape(value);
    }
  }
  return out;
}

std::string localizeDomainRulesServerError(std::string_view text, int status) {
  struct Row {
    std::string_view fragment;
    std::string_view russian;
  };
  static constexpr Row rows[] = {
      {"invalid administrative password", "неверный административный пароль"},
      {"too many attempts", "слишком много попыток; повторите позже"},
      {"administrative access is blocked", "административный доступ этой установки заблокирован"},
      {"administrative session has expired", "административная сессия истекла; войдите снова"},
      {"administrative session is required", "требуется вход в административный режим"},
      {"valid common version", "укажите корректную версию общего списка"},
      {"common rule version was not found", "выбранная версия общего списка не найдена"},
      {"selected common version is already current", "выбранная версия уже является текущей"},
      {"stored common rule version is invalid", "сохранённая версия общего списка повреждена"},
      {"server configuration is incomplete", "сервер списков ещё не настроен"},
      {"installation credentials", "сервер отклонил данные установки"},
      {"program download token is invalid or expired", "персональная ссылка загрузки недействительна или устарела"},
      {"program download token was already used", "персональная ссылка загрузки уже была использована"},
      {"program download token is required", "сервер не получил персональную ссылку загрузки"},
      {"program release file is unavailable", "файл обновления временно недоступен или не прошёл серверную проверку"},
      {"database is unavailable", "база списков временно недоступна"},
  };
  const std::string_view trimmed = trimSpace(text);
  const std::string lower = toLower(trimmed);
  for (const Row& row : rows) {
    if (lower.find(row.fragment) != std::string::npos) return std::string(row.russian);
  }
  if (lower.find("unknown action") != std::string::npos || status == 404) {
    return "API списков ещё не опубликован на сервере";
  }
  if (status < 500) return std::string(trimmed);
  return "внутренняя ошибка сервера списков";
}

}  // namespace vk
