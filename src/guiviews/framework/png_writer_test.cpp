#include "guiviews/framework/png_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "support/png_read.h"

namespace vk {
namespace {

using testing::decodePNG;
using testing::inflateZlib;

std::string bytesOf(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(PNGWriterTest, ChecksumsHaveTheirKnownValues) {
  struct Case {
    std::string bytes;
    std::uint32_t crc, adler;
  };
  const Case cases[] = {
      {"", 0, 1},
      {"123456789", 0xCBF43926, 0x091E01DE},
      {"Wikipedia", 0xADAAC02E, 0x11E60398},
      // Long enough that the Adler sums must be reduced on the way.
      {std::string(100000, '\xFF'), 0x68C6CEC4, 0x149A302C},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32(c.bytes), c.crc) << c.bytes.size();
    EXPECT_EQ(adler32(c.bytes), c.adler) << c.bytes.size();
  }
  EXPECT_EQ(crc32("56789", crc32("1234")), 0xCBF43926u);
}

// Streams made by zlib itself (level 0: a stored block; level 9: fixed codes with matches),
// so the reader the round trips rely on is checked against another writer.
TEST(PNGWriterTest, TheTestReaderReadsZlibsOwnStreams) {
  const std::string text = "Домены: пример.рф, пример.рф, пример.рф!";
  const std::string fixed =
      bytesOf({0x78, 0xda, 0xbb, 0x30, 0xe5, 0xc2, 0xbe, 0x0b, 0x7b, 0x2e, 0x6c, 0xbd, 0xb0, 0xf7, 0x62,
               0xb7, 0x95, 0xc2, 0x85, 0xfd, 0x17, 0x1b, 0x2e, 0xec, 0x00, 0xf1, 0x2f, 0x36, 0xe8, 0x5d,
               0x6c, 0xb8, 0xd8, 0xa2, 0x43, 0x94, 0x90, 0x22, 0x00, 0x69, 0x46, 0x2c, 0xda});
  std::string stored = bytesOf({0x78, 0x01, 0x01, 0x46, 0x00, 0xb9, 0xff}) + text + bytesOf({0x69, 0x46, 0x2c, 0xda});
  for (const std::string& stream : {fixed, stored}) {
    auto got = inflateZlib(stream, 1000);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, text);
  }
  stored[10] ^= 1;
  EXPECT_FALSE(inflateZlib(stored, 1000));  // the Adler-32 no longer matches
}

TEST(PNGWriterTest, DeflatedDataComesBackWhateverItsRepetition) {
  std::mt19937 random(7);
  auto noise = [&](std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
  };
  std::string rows;  // a picture's rows: flat runs, the same row again, a few changed bytes
  for (int y = 0; y < 200; ++y) {
    std::string row(3000, '\xF0');
    row.replace(100, 40, std::string(40, static_cast<char>(y % 7)));
    rows += row;
  }
  const std::string block = noise(40000);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"shorter than a match", "ab"},
      {"a run past the longest match", std::string(1000, 'z')},
      {"noise", noise(70000)},
      {"a repeat at the window's edge", block.substr(0, 32768) + block.substr(0, 32768) + "tail"},
      {"a repeat just beyond the window", block.substr(0, 32769) + block.substr(0, 32769)},
      {"picture rows", rows},
  };
  for (const Case& c : cases) {
    const std::string stream = zlibDeflate(c.data);
    auto back = inflateZlib(stream, c.data.size());
    ASSERT_TRUE(back) << c.what << ": " << back.error().message();
    EXPECT_TRUE(*back == c.data) << c.what;
  }
  // Flat areas and repeated rows are what makes a window's picture small.
  EXPECT_LT(zlibDeflate(rows).size(), rows.size() / 50);
  // A run costs 13 bits per longest match.
  EXPECT_LT(zlibDeflate(std::string(1 << 20, '\0')).size(), (1u << 20) / 150);
}

TEST(PNGWriterTest, AnImageComesBackPixelForPixel) {
  for (const auto& [w, h] : {std::pair{1, 1}, {301, 257}, {1500, 40}}) {
    RGBImage image{w, h, {}};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        image.rgb.push_back(static_cast<std::uint8_t>(x));
        image.rgb.push_back(static_cast<std::uint8_t>(y));
        image.rgb.push_back(static_cast<std::uint8_t>(x * y / 64));
      }
    }
    auto png = encodePNG(image);
    ASSERT_TRUE(png) << png.error().message();
    // Every file ends with the one IEND chunk there is, its CRC over its type.
    EXPECT_EQ(png->substr(png->size() - 12), bytesOf({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    auto back = decodePNG(*png);
    ASSERT_TRUE(back) << w << "x" << h << ": " << back.error().message();
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_TRUE(back->rgb == image.rgb) << w << "x" << h;
  }
}

TEST(PNGWriterTest, ImagesItCannotWriteAreErrors) {
  const RGBImage cases[] = {
      {0, 5, {}},
      {5, 0, {}},
      {-1, 1, {0, 0, 0}},
      {kMaxPNGSide + 1, 1, std::vector<std::uint8_t>(std::size_t{kMaxPNGSide + 1} * 3)},
      {2, 2, std::vector<std::uint8_t>(11)},
      {2, 2, std::vector<std::uint8_t>(13)},
  };
  for (const RGBImage& image : cases) {
    EXPECT_FALSE(encodePNG(image)) << image.width << "x" << image.height << ", " << image.rgb.size() << " bytes";
  }
}

}  // namespace
}  // namespace vk
