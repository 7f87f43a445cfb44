/*
 * Decodes a JSON answer body into one typed record, builds the query string of a request, and maps
 * the server's error texts to Russian messages. While decoding, the top-level reader and the
 * readers of nested objects share a single optional error. Reading runs through to the end and
 * that error is checked once, so a bad field at any depth fails the whole answer. Query building
 * and error translation are plain functions of their arguments and share no state with decoding.
 */
#include "domainrules/rules_protocol.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "domainrules/answer_fields.h"

namespace vk {
namespace {

// Answers are read up to 2 MiB; the parser's own bound sits just above.
constexpr std::size_t kMaxAnswerBytes = 4 << 20;

// Two levels of absence stay apart here: no object gives nullopt, while an object without usable
// items still gives a list whose Items is nullopt. The error is passed on to the nested reader so
// that a wrong type inside the object also fails the whole answer.
std::optional<remoteRuleList> readRuleList(AnswerFields& r, std::string_view key, std::optional<Error>& wrong) {
  const JSON* value = r.object(key);
  if (value == nullptr) return std::nullopt;
  AnswerFields inner(*value, r.path(key), wrong);
  remoteRuleList list;
  list.Items = inner.texts("items");
  list.Version = inner.text("version");
  list.UpdatedAt = inner.text("updated_at");
  return list;
}

// Filling a caller's record through a reference lets the same code serve a history entry and the
// version part of the snapshot, whose extra item list is read separately.
void readVersion(AnswerFields& r, remoteCommonVersion& v) {
  v.Version = r.text("version");
  v.CreatedAt = r.text("created_at");
  v.ChangeType = r.text("change_type");
  v.RestoredFromVersion = r.text("restored_from_version");
  v.ItemCount = static_cast<int>(r.integer("item_count"));
  v.ContentSHA256 = r.text("content_sha256");
  v.AppVersion = r.text("app_version");
  v.CreatedByThisInstallation = r.flag("created_by_this_installation");
}

// The ranges are spelled out in ASCII, so the answer does not depend on the locale and bytes from
// 0x80 up are never kept as they are.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

Result<remoteDomainRulesResponse> decodeRemoteDomainRulesResponse(std::string_view body) {
  auto parsed = parseJSON(body, kMaxAnswerBytes);
  // A body that is not JSON at all, such as a gateway's HTML page, ends here before any field is
  // read.
  if (!parsed) return fail(parsed.error());
  std::optional<Error> wrong;
  AnswerFields r(*parsed, "", wrong);
  remoteDomainRulesResponse a;
  a.OK = r.flag("ok");
  a.Message = r.text("message");
  a.Error = r.text("error");
  a.InstallationID = r.text("installation_id");
  a.InstallationSecret = r.text("installation_secret");
  a.SessionToken = r.text("session_token");
  a.SessionExpiresAt = r.text("session_expires_at");
  a.AdminBlocked = r.flag("admin_blocked");
  a.AdminLockedUntil = r.text("admin_locked_until");
  a.Common = readRuleList(r, "common", wrong);
  a.Personal = readRuleList(r, "personal", wrong);
  // Unlike the lists of the two layers, an absent list and an empty one become the same empty
  // vector here.
  a.EffectiveItems = r.texts("effective_items").value_or(std::vector<std::string>{});
  a.CurrentVersion = r.text("current_version");
  if (const JSON* history = r.array("history")) {
    for (std::size_t i = 0; i < history->size(); ++i) {
      AnswerFields inner((*history)[i], AnswerFields::itemPath(r.path("history"), i), wrong);
      remoteCommonVersion v;
      readVersion(inner, v);
      a.History.push_back(std::move(v));
    }
  }
  // Without this key the snapshot keeps its default values; the record has no separate mark for
  // its absence.
  if (const JSON* snapshot = r.object("version_snapshot")) {
    AnswerFields inner(*snapshot, r.path("version_snapshot"), wrong);
    readVersion(inner, a.VersionSnapshot);
    a.VersionSnapshot.Items = inner.texts("items").value_or(std::vector<std::string>{});
  }
  a.RestoredFromVersion = r.text("restored_from_version");
  a.NewVersion = r.text("new_version");
  // This has to follow the last read. Checked earlier, it would miss errors from later fields and
  // let a partly filled record out.
  if (wrong) return fail(*wrong);
  return a;
}

std::string queryEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // With a signed char, a byte such as 0xD0 would be negative and the shift below would index
    // before the table. As unsigned it gives 13 and 0, hence "%D0".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      // A literal plus takes the other branch and becomes "%2B", so the two cannot be confused
      // when the query is decoded.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

// The map supplies the key order and each vector keeps its values in the order given. An extra
// pair that is itself keyed "action" would follow the action argument, not replace it.
std::string encodeRulesQuery(std::string_view action, const QueryPairs& extra) {
  std::map<std::string, std::vector<std::string>> byKey;
  byKey["action"].emplace_back(action);
  for (const auto& [key, value] : extra) byKey[key].push_back(value);
  std::string out;
  for (const auto& [key, values] : byKey) {
    for (const std::string& value : values) {
      // Every pair adds at least "=", so an empty output reliably means that this is the first
      // pair.
      if (!out.empty()) out.push_back('&');
      out += queryEscape(key) + "=" + queryEscape(value);
    }
  }
  return out;
}

std::string localizeDomainRulesServerError(std::string_view text, int status) {
  // A fragment must be written in lower case, because it is searched for in the lowered text.
  struct Row {
    std::string_view fragment;
    std::string_view russian;
  };
  // Order matters when a text holds several fragments: "too many attempts; invalid administrative
  // password" gives the password message, since that row stands first.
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
  // The trimmed text is kept beside its lowered copy because the fallback below returns the
  // server's own wording with its case intact.
  const std::string_view trimmed = trimSpace(text);
  const std::string lower = toLower(trimmed);
  // The rows are tried before the status is looked at, so a known text wins under any status:
  // "database is unavailable" with 404 still gives the database message.
  for (const Row& row : rows) {
    if (lower.find(row.fragment) != std::string::npos) return std::string(row.russian);
  }
  // A 404 is the missing API only when the server said nothing of its own; its own text says more.
  const bool noServerText = trimmed.empty() || lower == sformat("http %d", status);
  if (lower.find("unknown action") != std::string::npos || (status == 404 && noServerText)) {
    return "API списков ещё не опубликован на сервере";
  }
  // Below 500 an unknown text is passed through, so "HTTP 409" stays as it is and a blank text
  // with 400 gives an empty string. From 500 up the server's wording is replaced by the general
  // message.
  if (status < 500) return std::string(trimmed);
  return "внутренняя ошибка сервера списков";
}

}  // namespace vk
