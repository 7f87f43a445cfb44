/*
 * Checks text conversion between UTF-8 and the console code pages in both directions, then the
 * language, code page and time scale read from a locale document. Two of the tests walk a table of
 * cases and put the current case in the trace, so a failure names its row.
 */
#include "winsim/code_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "winsim/machine_locale.h"

namespace vk::winsim {
namespace {

TEST(CodePage, RoundTripsTheTextsOfEachConsole) {
  struct Case {
    std::uint32_t codePage;
    std::string text;
    std::string bytes;  // empty: not checked
  } cases[] = {
      {866, "Ответ от 10.0.0.1: число байт=32",
       "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 10.0.0.1: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32"},
      {866, "ИМЯ_ДВОИЧНОГО_ФАЙЛА Ёё", ""},
      {850, "Zeitüberschreitung der Anforderung. Réponse de l'hôte", ""},
      {857, "İstek zaman aşımına uğradı. cevabı", ""},
      {936, "来自 10.0.0.1 的回复: 字节=32，", ""},
      {932, "10.0.0.1 からの応答: バイト数 =32、", ""},
      {949, "10.0.0.1의 응답: 바이트=32", ""},
      {437, "Reply from 10.0.0.1: bytes=32 time<1ms TTL=128", "Reply from 10.0.0.1: bytes=32 time<1ms TTL=128"},
      {kUTF8CodePage, "любой текст ✓", "любой текст ✓"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::string bytes = utf8ToCodePage(c.text, c.codePage);
    // The exact bytes are compared where given, because a round trip alone would also pass if both
    // directions shared one wrong mapping.
    if (!c.bytes.empty()) {
      EXPECT_EQ(bytes, c.bytes);
    }
    EXPECT_EQ(codePageToUTF8(bytes, c.codePage), c.text);
  }
}

TEST(CodePage, WhatACodePageLacksIsReplaced) {
  EXPECT_EQ(utf8ToCodePage("Ответ ✓ 来", 866), "\x8e\xe2\xa2\xa5\xe2 ? ?");
  // The stray byte first becomes U+FFFD when the input is made valid UTF-8; code page 437 lacks
  // that character, hence one "?".
  EXPECT_EQ(utf8ToCodePage("a\xff", 437), "a?");
  EXPECT_EQ(codePageToUTF8("ok\x80\x81", 932), "ok\ufffd\ufffd");  // lead bytes without a trail
  EXPECT_EQ(codePageToUTF8("\x82", 936), "\ufffd");                // cut short
  // A code page nobody knows: read as UTF-8, written as ASCII.
  EXPECT_EQ(codePageToUTF8("текст\xff", 9999), "текст\ufffd");
  // Five Cyrillic letters take ten bytes in UTF-8 but give five "?": replacement goes by
  // character, not by byte.
  EXPECT_EQ(utf8ToCodePage("a текст", 9999), "a ?????");
  EXPECT_EQ(codePageToUTF8("", 866), "");
}

TEST(MachineLocale, LanguageCodePageAndTimeScaleWithTheirDefaults) {
  using json = nlohmann::ordered_json;
  // Each field falls back on its own. An unusable oemCodePage (0, 70000 or a text) gives way to
  // the language's page, and an unknown language keeps its name but gets 437. A time scale of 0 is
  // kept, while -1 and 1e9 become 1.0.
  struct Case {
    json doc;
    std::string language;
    std::uint32_t codePage;
    double timeScale;
  } cases[] = {
      {json::object(), "en-US", 437, 1.0},
      {json(nullptr), "en-US", 437, 1.0},
      {{{"uiLanguage", "ru-RU"}}, "ru-RU", 866, 1.0},
      {{{"uiLanguage", "de-AT"}}, "de-AT", 850, 1.0},
      {{{"uiLanguage", "ZH_cn"}}, "ZH_cn", 936, 1.0},
      {{{"uiLanguage", "ja-JP"}, {"oemCodePage", 65001}}, "ja-JP", 65001, 1.0},
      {{{"uiLanguage", "xx-YY"}}, "xx-YY", 437, 1.0},
      {{{"uiLanguage", 7}, {"oemCodePage", "866"}, {"timeScale", "fast"}}, "en-US", 437, 1.0},
      {{{"oemCodePage", 0}, {"timeScale", -1}}, "en-US", 437, 1.0},
      {{{"oemCodePage", 70000}, {"timeScale", 1e9}}, "en-US", 437, 1.0},
      {{{"uiLanguage", "tr-TR"}, {"timeScale", 0}}, "tr-TR", 857, 0.0},
      {{{"uiLanguage", "ko-KR"}, {"timeScale", 0.01}}, "ko-KR", 949, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.dump());
    const MachineLocale locale = machineLocaleOf(c.doc);
    EXPECT_EQ(locale.language, c.language);
    EXPECT_EQ(locale.codePage, c.codePage);
    EXPECT_DOUBLE_EQ(locale.timeScale, c.timeScale);
  }
}

}  // namespace
}  // namespace vk::winsim
