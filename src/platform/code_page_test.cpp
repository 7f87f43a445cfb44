// The console code pages of localised Windows, read into UTF-8: the same answers from
// MultiByteToWideChar (Windows, under wine in the Windows build) and from the simulation.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace vk::platform {
namespace {

TEST(CodePageToUTF8, ReadsTheOEMCodePagesOfLocalisedWindows) {
  struct Case {
    std::uint32_t codePage;
    std::string bytes;
    std::string text;
  } cases[] = {
      {866, "\x8e\xe2\xa2\xa5\xe2 \xae\xe2 10.0.0.1: \xe7\xa8\xe1\xab\xae \xa1\xa0\xa9\xe2=32 TTL=128",
       "Ответ от 10.0.0.1: число байт=32 TTL=128"},
      {866, "\x88\x8c\x9f_\x84\x82\x8e\x88\x97\x8d\x8e\x83\x8e_\x94\x80\x89\x8b\x80 \xf0\xf1",
       "ИМЯ_ДВОИЧНОГО_ФАЙЛА Ёё"},
      {850,
       "Zeit\x81"
       "berschreitung, R\x82ponse, h\x93te",
       "Zeitüberschreitung, Réponse, hôte"},
      {857, "\x98stek zaman a\x9f\x8dm\x8dna", "İstek zaman aşımına"},
      {437, "Reply from 10.0.0.1: bytes=32 time<1ms TTL=128", "Reply from 10.0.0.1: bytes=32 time<1ms TTL=128"},
      {936, "\xc0\xb4\xd7\xd4 10.0.0.1 \xb5\xc4\xbb\xd8\xb8\xb4", "来自 10.0.0.1 的回复"},
      {932, "10.0.0.1 \x82\xa9\x82\xe7\x82\xcc\x89\x9e\x93\x9a", "10.0.0.1 からの応答"},
      {949, "10.0.0.1\xc0\xc7 \xc0\xc0\xb4\xe4", "10.0.0.1의 응답"},
      {kUTF8CodePage, "Ответ ✓", "Ответ ✓"},
      {866, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(codePageToUTF8(c.bytes, c.codePage), c.text);
  }
}

TEST(CodePageToUTF8, AlwaysGivesValidUTF8) {
  EXPECT_EQ(codePageToUTF8("ok\xff", kUTF8CodePage), "ok\ufffd");
  // A code page the system does not know, or Windows' marker of the current one: read as UTF-8.
  for (std::uint32_t unknown : {9999u, 1u, 0u}) EXPECT_EQ(codePageToUTF8("Сеть\xff", unknown), "Сеть\ufffd");
  // A lead byte without its trail byte.
  EXPECT_TRUE(isValidUTF8(codePageToUTF8("abc\x82", 936)));
  EXPECT_TRUE(isValidUTF8(codePageToUTF8("\x80\xff\xfe", 932)));
}

}  // namespace
}  // namespace vk::platform
