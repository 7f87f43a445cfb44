/*
 * Calls the error translation, the query encoding and the answer decoding directly with literal
 * inputs and compares exact results. The tests share no state and need no server, so they can run
 * in any order. Expected texts are written out in full, so rewording a message or changing the key
 * order has to be matched here.
 */
#include "domainrules/rules_protocol.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(LocalizeDomainRulesServerError, FirstMatchingRowWins) {
  // The status affects the result only when no row of the translation table matches the text.
  struct Case {
    std::string text;
    int status;
    std::string want;
  };
  // The second case holds two known fragments and shows that the table's order decides, not their
  // order in the text. The later cases cover the fallbacks: a blank text or a bare "HTTP 404" with
  // 404 means the API is absent, while "No such page" with 404 is passed through trimmed.
  const std::vector<Case> cases = {
      {"  Invalid ADMINISTRATIVE password. ", 200, "неверный административный пароль"},
      {"too many attempts; invalid administrative password", 429, "неверный административный пароль"},
      {"Too many attempts", 429, "слишком много попыток; повторите позже"},
      {"Administrative access is blocked", 423, "административный доступ этой установки заблокирован"},
      {"Administrative session has expired", 401, "административная сессия истекла; войдите снова"},
      {"administrative session is required", 401, "требуется вход в административный режим"},
      {"Provide a valid common version", 400, "укажите корректную версию общего списка"},
      {"Common rule version was not found", 404, "выбранная версия общего списка не найдена"},
      {"Selected common version is already current", 409, "выбранная версия уже является текущей"},
      {"Stored common rule version is invalid", 500, "сохранённая версия общего списка повреждена"},
      {"Server configuration is incomplete", 500, "сервер списков ещё не настроен"},
      {"Installation credentials are invalid", 403, "сервер отклонил данные установки"},
      {"Program download token is invalid or expired", 403,
       "персональная ссылка загрузки недействительна или устарела"},
      {"Program download token was already used", 410, "персональная ссылка загрузки уже была использована"},
      {"Program download token is required", 400, "сервер не получил персональную ссылку загрузки"},
      {"Program release file is unavailable", 503,
       "файл обновления временно недоступен или не прошёл серверную проверку"},
      {"Database is unavailable", 503, "база списков временно недоступна"},
      {"Unknown action", 400, "API списков ещё не опубликован на сервере"},
      {"HTTP 404", 404, "API списков ещё не опубликован на сервере"},
      {"  ", 404, "API списков ещё не опубликован на сервере"},
      {" No such page ", 404, "No such page"},
      {"database is unavailable", 404, "база списков временно недоступна"},
      {"  Some Other Problem ", 400, "Some Other Problem"},
      {"HTTP 409", 409, "HTTP 409"},
      {"HTTP 503", 503, "внутренняя ошибка сервера списков"},
      {"anything", 500, "внутренняя ошибка сервера списков"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed text and status tell
  // which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(localizeDomainRulesServerError(c.text, c.status), c.want) << c.text << " @" << c.status;
  }
}

TEST(EncodeRulesQuery, SortedKeysAndFormEscaping) {
  EXPECT_EQ(encodeRulesQuery("common-history", {{"limit", "50"}}), "action=common-history&limit=50");
  // One value covers both kinds of byte: colons and the plus are escaped and the blank becomes
  // "+", while "-", "~", "_" and "." stay.
  EXPECT_EQ(encodeRulesQuery("common-version", {{"version", "2026-07-24T10:00:00+03:00 v1~a_b.c"}}),
            "action=common-version&version=2026-07-24T10%3A00%3A00%2B03%3A00+v1~a_b.c");
  // The extra keys are given as product, channel, current_build and come out sorted, so the input
  // order must not show.
  EXPECT_EQ(encodeRulesQuery("program-update-check",
                             {{"product", "vardelkin"}, {"channel", "stable"}, {"current_build", "1.2-x/y"}}),
            "action=program-update-check&channel=stable&current_build=1.2-x%2Fy&product=vardelkin");
  // Escaping goes byte by byte, so one two-byte UTF-8 letter becomes two escapes. "&" and "=" are
  // escaped too, or a value could break into further pairs.
  EXPECT_EQ(queryEscape("\xD0\xB0&="), "%D0%B0%26%3D");
}

TEST(DecodeRemoteDomainRulesResponse, AbsentNullAndEmptyListsDiffer) {
  auto a = decodeRemoteDomainRulesResponse(
      R"({"ok":true,"common":{"items":[],"version":"v"},"personal":{"items":null},"unknown":1})");
  ASSERT_TRUE(a) << a.error().message();
  // ASSERT stops the test here, because the next line dereferences both optionals.
  ASSERT_TRUE(a->Common && a->Common->Items);
  EXPECT_TRUE(a->Common->Items->empty());
  ASSERT_TRUE(a->Personal.has_value());
  // The "personal" object is present, so only its Items is nullopt; in the next answer the whole
  // "common" layer is missing.
  EXPECT_FALSE(a->Personal->Items.has_value());
  auto b = decodeRemoteDomainRulesResponse(R"({"ok":false})");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->Common.has_value());
  // Three ways to fail: text that is not JSON, a known key of the wrong type, and valid JSON whose
  // root is not an object.
  EXPECT_FALSE(decodeRemoteDomainRulesResponse("<html>Bad gateway</html>"));
  EXPECT_FALSE(decodeRemoteDomainRulesResponse(R"({"ok":"yes"})"));
  EXPECT_FALSE(decodeRemoteDomainRulesResponse(R"([1])"));
}

}  // namespace
}  // namespace vk
