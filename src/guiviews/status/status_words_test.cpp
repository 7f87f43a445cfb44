/*
 * Checks the four localisers against tables of codes and expected words, then the status time
 * formatter in two time zones. The word cases cover listed codes, blanks, changed case and
 * unlisted codes, each failure naming its code in brackets. The zone cases replace TZ for the
 * whole process through a guard, one zone at a time, and are skipped where local time does not
 * follow it.
 */
#include "guiviews/status/status_words.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>

#include "platform/environment.h"
#include "support/temp_dir.h"

namespace vk {
namespace status_words_test {

struct WordCase {
  std::string_view code;
  std::string_view want;
};

TEST(StatusWords, ConfigApplyReasons) {
  // Only the first element names its type: the list's element type is deduced from it, and the
  // bare braces after it convert to that type.
  for (const WordCase& c : {
           WordCase{"", "не указана"},
           {"  ", "не указана"},
           {"runtime_init", "инициализация"},
           {" Config_Update ", "обновление настроек"},
           {"SERVICE_START", "запуск службы"},
           {"dns_proxy_start", "запуск DNS-Прокси"},
           {" manual_api ", " manual_api "},
       }) {
    EXPECT_EQ(localizeConfigApplyReason(c.code), c.want) << "[" << c.code << "]";
  }
}

// The last case passes in a text that is already a translation; being no key of the table, it
// comes back unchanged.
TEST(StatusWords, BuildMarkers) {
  for (const WordCase& c : {
           WordCase{"", ""},
           {"missing", "файл отсутствует"},
           {" Offline ", "служба недоступна"},
           {"UNKNOWN", "не определена"},
           {"different", "другая сборка"},
           // A real build is shown as it is, letters and all.
           {"15.13.35-network-link-changes", "15.13.35-network-link-changes"},
           {"15.13.35-Network", "15.13.35-Network"},
           {"не определена", "не определена"},
       }) {
    EXPECT_EQ(localizeBuildMarker(c.code), c.want) << "[" << c.code << "]";
  }
}

TEST(StatusWords, RecoveryReasons) {
  for (const WordCase& c : {
           WordCase{"", "не указана"},
           {"periodic", "периодическая проверка"},
           {" Service_Start ", "запуск службы"},
           {"not_checked_yet", "ещё не проверялось"},
           {"DIAGNOSTICS_REPORT", "самодиагностика"},
           // The service's other reasons are shown as they come.
           {"watchdog", "watchdog"},
           {" Network_Link_Change", " Network_Link_Change"},
       }) {
    EXPECT_EQ(localizeRecoveryReason(c.code), c.want) << "[" << c.code << "]";
  }
}

// A leading blank or a capital letter is enough to miss the table or the prefix, unlike in the
// three look-ups above. The prefix with nothing after it still counts as a match.
TEST(StatusWords, RecoveryActionsMatchOnlyAsWritten) {
  for (const WordCase& c : {
           WordCase{"dns_backup_waiting_for_confirmation",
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
           {"Cleanup_expired_routes:3", "Cleanup_expired_routes:3"},
           {"switch_dns_to_localhost", "switch_dns_to_localhost"},
           {"", ""},
       }) {
    EXPECT_EQ(localizeRecoveryAction(c.code), c.want) << "[" << c.code << "]";
  }
}

TEST(StatusWords, TimesThatAreNotTimes) {
  // None of these is converted to local time, so no zone is set. Month 13 and a time without a
  // zone offset both come back as text, and other text loses only its outer blanks.
  for (const WordCase& c : {
           WordCase{"", "время неизвестно"},
           {" \t ", "время неизвестно"},
           {" not a time ", "not a time"},
           {"2026-13-05T10:00:00Z", "2026-13-05T10:00:00Z"},
           {"2026-01-05T10:00:00", "2026-01-05T10:00:00"},
       }) {
    EXPECT_EQ(formatSystemStatusTime(c.code), c.want) << "[" << c.code << "]";
  }
}

// The zone as a POSIX rule, so no zone database is needed; the process's own zone comes back
// when the guard ends.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* rule) {
    // The variable must be set before tzset, which is what makes the C library read it.
    env_.emplace("TZ", std::string(rule));
    ::tzset();
  }
  // The old value has to be back before tzset reads TZ again. Holding the variable in an optional
  // allows that order, since a plain member would be destroyed only after this body.
  ~ZoneGuard() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<vk::testing::ScopedEnv> env_;
};

struct ZoneCase {
  // POSIX counts the offset west of Greenwich as positive, so "MSK-3" lies three hours ahead of
  // UTC (10800 seconds) and "EST5" five hours behind it.
  const char* rule;
  long offsetSeconds;
  // 10:00 UTC on 5 January 2026, with a fraction, with an offset of its own, padded with
  // blanks, and the last second of 2025.
  const char* plain;
  const char* fraction;
  const char* offset;
  const char* yearEnd;
};

TEST(StatusWords, TimesInLocalTime) {
  // Both shifts cross a boundary: 22:30:15 UTC is already 6 January at +3, and the last second of
  // 2025 is 02:59:59 on 1 January there but still 18:59:59 on 31 December at -5. 10:00+03:00 is
  // 07:00 UTC, hence 10:00 and 02:00. Fractions are dropped.
  const ZoneCase zones[] = {
      {"MSK-3", 3 * 3600, "05.01.2026 13:00:00", "06.01.2026 01:30:15", "05.01.2026 10:00:00", "01.01.2026 02:59:59"},
      {"EST5", -5 * 3600, "05.01.2026 05:00:00", "05.01.2026 17:30:15", "05.01.2026 02:00:00", "31.12.2025 18:59:59"},
  };
  for (const ZoneCase& z : zones) {
    // Lives for one round, so the process's zone is back before the next rule is set, and also
    // when the skip below leaves the test. Neither rule has a daylight part, so the offset probed
    // at the epoch also holds for the dates formatted here.
    const ZoneGuard zone(z.rule);
    // The Windows build takes local time from the system's zone, which TZ does not change.
    if (platform::localUTCOffsetSeconds(std::chrono::system_clock::from_time_t(0)) != z.offsetSeconds) {
      GTEST_SKIP() << "the local time here does not follow TZ";
    }
    EXPECT_EQ(formatSystemStatusTime("2026-01-05T10:00:00Z"), z.plain) << z.rule;
    EXPECT_EQ(formatSystemStatusTime("2026-01-05T22:30:15.123456789Z"), z.fraction) << z.rule;
    EXPECT_EQ(formatSystemStatusTime("2026-01-05T10:00:00+03:00"), z.offset) << z.rule;
    EXPECT_EQ(formatSystemStatusTime(" 2026-01-05T10:00:00Z\t"), z.plain) << z.rule;
    EXPECT_EQ(formatSystemStatusTime("2025-12-31T23:59:59Z"), z.yearEnd) << z.rule;
  }
}

}  // namespace status_words_test
}  // namespace vk
