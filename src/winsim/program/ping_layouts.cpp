/*
 * Holds the localised lines that ping prints and picks one set of them by language code. The texts
 * sit in a constant table, and the lookup walks it from the start and hands back a reference into
 * it, so nothing is built or copied per call. The strings are format templates: the caller fills
 * in the address and the counts. The first entry doubles as the fallback, so a lookup has a result
 * for whatever code it is given.
 */
#include "winsim/program/ping_layouts.h"

#include <array>

namespace vk::winsim {
namespace ping_layouts_program {

// Placeholders must keep their kind and order in every translation, since the caller passes the
// same arguments whatever the language. With 4 sent, 3 received, 1 lost and 25 percent, the
// English packets line ends in "Lost = 1 (25% loss)," while the Turkish one writes the sign first
// through "%%%d", giving "(%25 kayıp)". German and Russian carry a line break inside packets, so
// that one template prints as two lines. Designated initialisers must follow the field order of
// PingLayout.
constexpr std::array<PingLayout, 8> kLayouts = {{
    {
        .language = "en",
        .header = "Pinging %s with 32 bytes of data:",
        .reply = "Reply from %s: bytes=32 time<1ms TTL=128",
        .timedOut = "Request timed out.",
        .unreachable = "Reply from %s: Destination host unreachable.",
        .statistics = "Ping statistics for %s:",
        .packets = "    Packets: Sent = %d, Received = %d, Lost = %d (%d%% loss),",
        .roundTrip = "Approximate round trip times in milli-seconds:",
        .times = "    Minimum = 0ms, Maximum = 0ms, Average = 0ms",
    },
    {
        .language = "de",
        .header = "Ping wird ausgeführt für %s mit 32 Bytes Daten:",
        .reply = "Antwort von %s: Bytes=32 Zeit<1ms TTL=128",
        .timedOut = "Zeitüberschreitung der Anforderung.",
        .unreachable = "Antwort von %s: Zielhost nicht erreichbar.",
        .statistics = "Ping-Statistik für %s:",
        .packets = "    Pakete: Gesendet = %d, Empfangen = %d, Verloren = %d\r\n    (%d%% Verlust),",
        .roundTrip = "Ca. Zeitangaben in Millisek.:",
        .times = "    Minimum = 0ms, Maximum = 0ms, Mittelwert = 0ms",
    },
    {
        .language = "ru",
        .header = "Обмен пакетами с %s по с 32 байтами данных:",
        .reply = "Ответ от %s: число байт=32 время<1мс TTL=128",
        .timedOut = "Превышен интервал ожидания для запроса.",
        .unreachable = "Ответ от %s: Заданный узел недоступен.",
        .statistics = "Статистика Ping для %s:",
        .packets = "    Пакетов: отправлено = %d, получено = %d, потеряно = %d\r\n    (%d%% потерь)",
        .roundTrip = "Приблизительное время приема-передачи в мс:",
        .times = "    Минимальное = 0мсек, Максимальное = 0 мсек, Среднее = 0 мсек",
    },
    {
        .language = "fr",
        .header = "Envoi d'une requête 'Ping'  %s avec 32 octets de données :",
        .reply = "Réponse de %s : octets=32 temps<1ms TTL=128",
        .timedOut = "Délai d'attente de la demande dépassé.",
        .unreachable = "Réponse de %s : Impossible de joindre l'hôte de destination.",
        .statistics = "Statistiques Ping pour %s:",
        .packets = "    Paquets : envoyés = %d, reçus = %d, perdus = %d (perte %d%%),",
        .roundTrip = "Durée approximative des boucles en millisecondes :",
        .times = "    Minimum = 0ms, Maximum = 0ms, Moyenne = 0ms",
    },
    {
        .language = "zh",
        .header = "正在 Ping %s 具有 32 字节的数据:",
        .reply = "来自 %s 的回复: 字节=32 时间<1ms TTL=128",
        .timedOut = "请求超时。",
        .unreachable = "来自 %s 的回复: 无法访问目标主机。",
        .statistics = "%s 的 Ping 统计信息:",
        .packets = "    数据包: 已发送 = %d，已接收 = %d，丢失 = %d (%d%% 丢失)，",
        .roundTrip = "往返行程的估计时间(以毫秒为单位):",
        .times = "    最短 = 0ms，最长 = 0ms，平均 = 0ms",
    },
    {
        .language = "ja",
        .header = "%s に ping を送信しています 32 バイトのデータ:",
        .reply = "%s からの応答: バイト数 =32 時間 <1ms TTL=128",
        .timedOut = "要求がタイムアウトしました。",
        .unreachable = "%s からの応答: 宛先ホストに到達できません。",
        .statistics = "%s の ping 統計:",
        .packets = "    パケット数: 送信 = %d、受信 = %d、損失 = %d (%d%% の損失)、",
        .roundTrip = "ラウンド トリップの概算時間 (ミリ秒):",
        .times = "    最小 = 0ms、最大 = 0ms、平均 = 0ms",
    },
    {
        .language = "ko",
        .header = "Ping %s 32바이트 데이터 사용:",
        .reply = "%s의 응답: 바이트=32 시간<1ms TTL=128",
        .timedOut = "요청 시간이 만료되었습니다.",
        .unreachable = "%s의 응답: 대상 호스트에 연결할 수 없습니다.",
        .statistics = "%s에 대한 Ping 통계:",
        .packets = "    패킷: 보냄 = %d, 받음 = %d, 손실 = %d (%d%% 손실),",
        .roundTrip = "왕복 시간(밀리초):",
        .times = "    최소 = 0ms, 최대 = 0ms, 평균 = 0ms",
    },
    {
        .language = "tr",
        .header = "%s ping ediliyor 32 bayt veri ile:",
        .reply = "%s cevabı: bayt=32 süre<1ms TTL=128",
        .timedOut = "İstek zaman aşımına uğradı.",
        .unreachable = "%s cevabı: Hedef ana bilgisayara ulaşılamıyor.",
        .statistics = "%s için Ping istatistiği:",
        .packets = "    Paket: Giden = %d, Gelen = %d, Kaybolan = %d (%%%d kayıp),",
        .roundTrip = "Milisaniye türünden yaklaşık tur süreleri:",
        .times = "    En Az = 0ms, En Çok = 0ms, Ortalama = 0ms",
    },
}};

}  // namespace ping_layouts_program

// The reference points into a table with static storage, so it stays valid for the whole run and
// the caller has nothing to free.
const PingLayout& pingLayoutFor(std::string_view primaryLanguage) {
  using namespace ping_layouts_program;
  for (const PingLayout& l : kLayouts) {
    // The match is exact and case-sensitive: "de" finds German, but "DE" or "de-DE" matches no
    // entry and ends up with English. Callers must pass the bare lower-case subtag.
    if (l.language == primaryLanguage) return l;
  }
  // English is the fallback by position, not by name, so its entry has to stay first in the table.
  return kLayouts[0];
}

}  // namespace vk::winsim
