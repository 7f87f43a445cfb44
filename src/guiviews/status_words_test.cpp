// The service's machine codes in words: trimmed and case-blind look-ups where the tables say
// so, exact ones for the recovery actions, and every unknown code back exactly as given; the
// status time in local time.
#include "guiviews/status_words.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "core/build_info.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

struct WordCase {
  const char* code;
  std::string want;
};

// Runs one localiser over a list of cases. The parameter type lets callers write bare braces for
// each case, and the four localisers share one signature, so each can be passed by name.
void expectWords(const std::function<std::string(std::string_view)>& localize, std::initializer_list<WordCase> cases) {
  // An expectation rather than an assertion, so one wrong word does not hide the cases after it;
  // the quotes in the message make outer blanks of the code visible.
  for (const WordCase& c : cases) EXPECT_EQ(localize(c.code), c.want) << '"' << c.code << '"';
}

// The last case shows that folding serves the comparison only: " manual_api " is not listed and
// returns with both blanks, while " Config_Update " is found despite its blanks and capitals.
TEST(StatusWords, ConfigApplyReasons) {
  expectWords(localizeConfigApplyReason, {
                                             {"", "не указана"},
                                             {"  ", "не указана"},
                                             {"runtime_init", "инициализация"},
                                             {" Config_Update ", "обновление настроек"},
                                             {"SERVICE_START", "запуск службы"},
                                             {"dns_proxy_start", "запуск DNS-Прокси"},
                                             {" manual_api ", " manual_api "},
                                         });
}

TEST(StatusWords, BuildMarkers) {
  // Blank input has an empty text here, not "не указана" as for the reasons, and blanks alone
  // count as blank. The build label checked after the table is compared with itself, so the
  // expectation need not name a particular build.
  expectWords(localizeBuildMarker, {
                                       {"", ""},
                                       {"   ", ""},
                                       {"missing", "файл отсутствует"},
                                       {" Offline", "служба недоступна"},
                                       {"UNKNOWN ", "не определена"},
                                       {"different", "другая сборка"},
                                   });
  // A build is not a marker.
  EXPECT_EQ(localizeBuildMarker(buildLabel), std::string(buildLabel));
}

// " Network_Link_Change" is not in the table, so its leading blank and its capitals must survive,
// whereas "  Service_Start  " is folded and found.
TEST(StatusWords, RecoveryReasons) {
  expectWords(localizeRecoveryReason, {
                                          {"", "не указана"},
                                          {"periodic", "периодическая проверка"},
                                          {"  Service_Start  ", "запуск службы"},
                                          {"not_checked_yet", "ещё не проверялось"},
                                          {"diagnostics_report", "самодиагностика"},
                                          {"watchdog", "watchdog"},
                                          {" Network_Link_Change", " Network_Link_Change"},
                                      });
}

// Codes that differ from a table entry by one blank or by case are expected back whole, and so is
// the empty code, which has no substitute text here. For the cleanup prefix, whatever follows the
// colon is carried over: "3" in one case, nothing in the other.
TEST(StatusWords, RecoveryActionsMatchExactly) {
  expectWords(localizeRecoveryAction, {
                                          {"dns_backup_waiting_for_confirmation",
                                           "повторный запуск DNS приостановлен до проверки резервной копии"},
                                          {"start_dns_proxy", "запущен DNS-Прокси"},
                                          {"dns_proxy_start_in_progress", "ожидание завершения запуска DNS-Прокси"},
                                          {"stop_dns_proxy", "остановлен DNS-Прокси"},
                                          {"restore_system_dns", "восстановлен системный DNS"},
                                          {"start_app_autoroute_worker", "запущена автоматическая маршрутизация"},
                                          {"stop_app_autoroute_worker", "остановлена автоматическая маршрутизация"},
                                          {"cleanup_expired_routes:3", "удалены истёкшие маршруты: 3"},
                                          {"cleanup_expired_routes:", "удалены истёкшие маршруты: "},
                                          {" start_dns_proxy", " start_dns_proxy"},
                                          {"Start_DNS_Proxy", "Start_DNS_Proxy"},
                                          {"switch_dns_to_localhost", "switch_dns_to_localhost"},
                                          {"", ""},
                                      });
}

// The zone as a POSIX rule, so no zone database is needed; a process whose local time does not
// follow TZ (Windows) skips the zone-bound case.
class LocalZone {
 public:
  // The member is initialised before the body runs, so tzset already finds the new TZ.
  explicit LocalZone(const char* tz) : env_("TZ", std::string(tz)) { ::tzset(); }
  ~LocalZone() { ::tzset(); }

 private:
  testing::ScopedEnv env_;
};

TEST(StatusWords, StatusTimeInLocalTime) {
  // In a POSIX rule the sign is reversed: "UTC-3" names a zone three hours ahead of UTC, so 10:00
  // UTC is 13:00 here.
  LocalZone zone("UTC-3");
  // The same instant that the three texts below describe, so the offset is probed for the very
  // moment being formatted.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1767607200));  // 2026-01-05T10:00:00Z
  // Three hours ahead is 10800 seconds; with another offset the expected 13:00 could not come out,
  // so the test is skipped instead of failing.
  if (platform::localUTCOffsetSeconds(t) != 3 * 3600) GTEST_SKIP() << "the local zone does not follow TZ here";
  EXPECT_EQ(formatSystemStatusTime("2026-01-05T10:00:00Z"), "05.01.2026 13:00:00");
  // Outer blanks and the fraction of a second leave no trace in the result.
  EXPECT_EQ(formatSystemStatusTime(" 2026-01-05T10:00:00.123456789Z "), "05.01.2026 13:00:00");
  // An offset in the text is applied before the local one: 12:00 at +02:00 is 10:00 UTC, which
  // gives 13:00 again.
  EXPECT_EQ(formatSystemStatusTime("2026-01-05T12:00:00+02:00"), "05.01.2026 13:00:00");
}

// No zone is set because none of these texts is converted; the results do not depend on where the
// test runs.
TEST(StatusWords, StatusTimeOfBlankAndOtherTexts) {
  EXPECT_EQ(formatSystemStatusTime(""), "время неизвестно");
  EXPECT_EQ(formatSystemStatusTime(" \t "), "время неизвестно");
  EXPECT_EQ(formatSystemStatusTime("  вчера  "), "вчера");
  // Well formed, but February 2026 has 28 days, so the text must come back as it is and not roll
  // over into March.
  EXPECT_EQ(formatSystemStatusTime("2026-02-30T10:00:00Z"), "2026-02-30T10:00:00Z");
}

}  // namespace
}  // namespace vk
