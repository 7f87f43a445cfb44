/*
 * Decodes, encodes, compares and trims UTF-8 text, and parses decimal numbers. The rune walkers
 * share one pattern: ASCII bytes take a short path, other bytes go through decodeRune, and the
 * view is then advanced by the size it reports. That size is at least 1 for non-empty input, even
 * when the bytes are invalid, which is what makes the loops end. Lower-casing and case folding
 * look runes up in two sorted range tables through mapRune, and the fold comparisons build on this
 * with nextFoldUnit. No state is kept between calls; the tables are constant.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/ascii.h"

namespace vk {
namespace {

// A run of code points that map by a fixed delta: every stride-th point from lo to hi.
struct CaseRange {
  // Both ends are inclusive, and lo is the sort key that mapRune searches by.
  char32_t lo;
  char32_t hi;
  // Stride 2 suits blocks where capitals and small letters alternate: 0x0100, 0x0102 and so on
  // map, while the odd points between them are already lower case. It must not be zero, because
  // mapRune takes a remainder by it.
  std::uint8_t stride;
  // Signed, since some partners lie lower: 0x0178 with delta -121 gives 0x00FF.
  std::int32_t delta;
};

// Generated from the Unicode 14 character database: simple lower-case mappings, and simple
// case folding (status C and S; a rune whose only folding is a multi-rune one folds to itself).
constexpr CaseRange kLowerRanges[] = {
    {0x0041, 0x005A, 1, 32},     {0x00C0, 0x00D6, 1, 32},     {0x00D8, 0x00DE, 1, 32},     {0x0100, 0x012E, 2, 1},
    {0x0130, 0x0130, 1, -199},   {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},      {0x014A, 0x0176, 2, 1},
    {0x0178, 0x0178, 1, -121},   {0x0179, 0x017D, 2, 1},      {0x0181, 0x0181, 1, 210},    {0x0182, 0x0184, 2, 1},
    {0x0186, 0x0186, 1, 206},    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 79},     {0x018F, 0x018F, 1, 202},    {0x0190, 0x0190, 1, 203},    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 1, 205},    {0x0194, 0x0194, 1, 207},    {0x0196, 0x0196, 1, 211},    {0x0197, 0x0197, 1, 209},
    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},    {0x019F, 0x019F, 1, 214},
    {0x01A0, 0x01A4, 2, 1},      {0x01A6, 0x01A6, 1, 218},    {0x01A7, 0x01A7, 1, 1},      {0x01A9, 0x01A9, 1, 218},
    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 1, 218},    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 1, 217},
    {0x01B3, 0x01B5, 2, 1},      {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},      {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 1, 2},      {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 1, 2},      {0x01CB, 0x01DB, 2, 1},      {0x01DE, 0x01EE, 2, 1},      {0x01F1, 0x01F1, 1, 2},
    {0x01F2, 0x01F4, 2, 1},      {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},    {0x01F8, 0x021E, 2, 1},
    {0x0220, 0x0220, 1, -130},   {0x0222, 0x0232, 2, 1},      {0x023A, 0x023A, 1, 10795},  {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, 1, -163},   {0x023E, 0x023E, 1, 10792},  {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, 1, -195},
    {0x0244, 0x0244, 1, 69},     {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},      {0x0370, 0x0372, 2, 1},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 1, 116},    {0x0386, 0x0386, 1, 38},     {0x0388, 0x038A, 1, 37},
    {0x038C, 0x038C, 1, 64},     {0x038E, 0x038F, 1, 63},     {0x0391, 0x03A1, 1, 32},     {0x03A3, 0x03AB, 1, 32},
    {0x03CF, 0x03CF, 1, 8},      {0x03D8, 0x03EE, 2, 1},      {0x03F4, 0x03F4, 1, -60},    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, -7},     {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, 1, -130},   {0x0400, 0x040F, 1, 80},
    {0x0410, 0x042F, 1, 32},     {0x0460, 0x0480, 2, 1},      {0x048A, 0x04BE, 2, 1},      {0x04C0, 0x04C0, 1, 15},
    {0x04C1, 0x04CD, 2, 1},      {0x04D0, 0x052E, 2, 1},      {0x0531, 0x0556, 1, 48},     {0x10A0, 0x10C5, 1, 7264},
    {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},   {0x13A0, 0x13EF, 1, 38864},  {0x13F0, 0x13F5, 1, 8},
    {0x1C90, 0x1CBA, 1, -3008},  {0x1CBD, 0x1CBF, 1, -3008},  {0x1E00, 0x1E94, 2, 1},      {0x1E9E, 0x1E9E, 1, -7615},
    {0x1EA0, 0x1EFE, 2, 1},      {0x1F08, 0x1F0F, 1, -8},     {0x1F18, 0x1F1D, 1, -8},     {0x1F28, 0x1F2F, 1, -8},
    {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},     {0x1F59, 0x1F5F, 2, -8},     {0x1F68, 0x1F6F, 1, -8},
    {0x1F88, 0x1F8F, 1, -8},     {0x1F98, 0x1F9F, 1, -8},     {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},
    {0x1FBA, 0x1FBB, 1, -74},    {0x1FBC, 0x1FBC, 1, -9},     {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},
    {0x1FD8, 0x1FD9, 1, -8},     {0x1FDA, 0x1FDB, 1, -100},   {0x1FE8, 0x1FE9, 1, -8},     {0x1FEA, 0x1FEB, 1, -112},
    {0x1FEC, 0x1FEC, 1, -7},     {0x1FF8, 0x1FF9, 1, -128},   {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},
    {0x2126, 0x2126, 1, -7517},  {0x212A, 0x212A, 1, -8383},  {0x212B, 0x212B, 1, -8262},  {0x2132, 0x2132, 1, 28},
    {0x2160, 0x216F, 1, 16},     {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 1, 26},     {0x2C00, 0x2C2F, 1, 48},
    {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, 1, -10743}, {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727},
    {0x2C67, 0x2C6B, 2, 1},      {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749}, {0x2C6F, 0x2C6F, 1, -10783},
    {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, 1, -10815},
    {0x2C80, 0x2CE2, 2, 1},      {0x2CEB, 0x2CED, 2, 1},      {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},
    {0xA680, 0xA69A, 2, 1},      {0xA722, 0xA72E, 2, 1},      {0xA732, 0xA76E, 2, 1},      {0xA779, 0xA77B, 2, 1},
    {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1},      {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, 1, -42280},
    {0xA790, 0xA792, 2, 1},      {0xA796, 0xA7A8, 2, 1},      {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319},
    {0xA7AC, 0xA7AC, 1, -42315}, {0xA7AD, 0xA7AD, 1, -42305}, {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258},
    {0xA7B1, 0xA7B1, 1, -42282}, {0xA7B2, 0xA7B2, 1, -42261}, {0xA7B3, 0xA7B3, 1, 928},    {0xA7B4, 0xA7C2, 2, 1},
    {0xA7C4, 0xA7C4, 1, -48},    {0xA7C5, 0xA7C5, 1, -42307}, {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},
    {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 2, 1},      {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 1, 32},
    {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},   {0x10570, 0x1057A, 1, 39},   {0x1057C, 0x1058A, 1, 39},
    {0x1058C, 0x10592, 1, 39},   {0x10594, 0x10595, 1, 39},   {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},
    {0x16E40, 0x16E5F, 1, 32},   {0x1E900, 0x1E921, 1, 34},
};
// Must stay sorted by lo and free of overlaps, as must the table above, or the binary search in
// mapRune picks the wrong range. It is not the lower-case table with additions: 0x0130 is absent,
// so that rune folds to itself although it lower-cases to i, and 0x13A0..0x13F5 are absent because
// there the small letters fold to the capitals (0xAB70 - 38864 = 0x13A0). Extra entries join
// variants, such as 0x03C2 + 1 = 0x03C3 for final sigma.
constexpr CaseRange kFoldRanges[] = {
    {0x0041, 0x005A, 1, 32},     {0x00B5, 0x00B5, 1, 775},    {0x00C0, 0x00D6, 1, 32},     {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},      {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},      {0x014A, 0x0176, 2, 1},
    {0x0178, 0x0178, 1, -121},   {0x0179, 0x017D, 2, 1},      {0x017F, 0x017F, 1, -268},   {0x0181, 0x0181, 1, 210},
    {0x0182, 0x0184, 2, 1},      {0x0186, 0x0186, 1, 206},    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},
    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 1, 79},     {0x018F, 0x018F, 1, 202},    {0x0190, 0x0190, 1, 203},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 1, 205},    {0x0194, 0x0194, 1, 207},    {0x0196, 0x0196, 1, 211},
    {0x0197, 0x0197, 1, 209},    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},
    {0x019F, 0x019F, 1, 214},    {0x01A0, 0x01A4, 2, 1},      {0x01A6, 0x01A6, 1, 218},    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 218},    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 1, 218},    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 1, 217},    {0x01B3, 0x01B5, 2, 1},      {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 1, 2},      {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 1, 2},
    {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 1, 2},      {0x01CB, 0x01DB, 2, 1},      {0x01DE, 0x01EE, 2, 1},
    {0x01F1, 0x01F1, 1, 2},      {0x01F2, 0x01F4, 2, 1},      {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},
    {0x01F8, 0x021E, 2, 1},      {0x0220, 0x0220, 1, -130},   {0x0222, 0x0232, 2, 1},      {0x023A, 0x023A, 1, 10795},
    {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, 1, -163},   {0x023E, 0x023E, 1, 10792},  {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, 1, -195},   {0x0244, 0x0244, 1, 69},     {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},
    {0x0345, 0x0345, 1, 116},    {0x0370, 0x0372, 2, 1},      {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 1, 116},
    {0x0386, 0x0386, 1, 38},     {0x0388, 0x038A, 1, 37},     {0x038C, 0x038C, 1, 64},     {0x038E, 0x038F, 1, 63},
    {0x0391, 0x03A1, 1, 32},     {0x03A3, 0x03AB, 1, 32},     {0x03C2, 0x03C2, 1, 1},      {0x03CF, 0x03CF, 1, 8},
    {0x03D0, 0x03D0, 1, -30},    {0x03D1, 0x03D1, 1, -25},    {0x03D5, 0x03D5, 1, -15},    {0x03D6, 0x03D6, 1, -22},
    {0x03D8, 0x03EE, 2, 1},      {0x03F0, 0x03F0, 1, -54},    {0x03F1, 0x03F1, 1, -48},    {0x03F4, 0x03F4, 1, -60},
    {0x03F5, 0x03F5, 1, -64},    {0x03F7, 0x03F7, 1, 1},      {0x03F9, 0x03F9, 1, -7},     {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, 1, -130},   {0x0400, 0x040F, 1, 80},     {0x0410, 0x042F, 1, 32},     {0x0460, 0x0480, 2, 1},
    {0x048A, 0x04BE, 2, 1},      {0x04C0, 0x04C0, 1, 15},     {0x04C1, 0x04CD, 2, 1},      {0x04D0, 0x052E, 2, 1},
    {0x0531, 0x0556, 1, 48},     {0x10A0, 0x10C5, 1, 7264},   {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},
    {0x13F8, 0x13FD, 1, -8},     {0x1C80, 0x1C80, 1, -6222},  {0x1C81, 0x1C81, 1, -6221},  {0x1C82, 0x1C82, 1, -6212},
    {0x1C83, 0x1C84, 1, -6210},  {0x1C85, 0x1C85, 1, -6211},  {0x1C86, 0x1C86, 1, -6204},  {0x1C87, 0x1C87, 1, -6180},
    {0x1C88, 0x1C88, 1, 35267},  {0x1C90, 0x1CBA, 1, -3008},  {0x1CBD, 0x1CBF, 1, -3008},  {0x1E00, 0x1E94, 2, 1},
    {0x1E9B, 0x1E9B, 1, -58},    {0x1E9E, 0x1E9E, 1, -7615},  {0x1EA0, 0x1EFE, 2, 1},      {0x1F08, 0x1F0F, 1, -8},
    {0x1F18, 0x1F1D, 1, -8},     {0x1F28, 0x1F2F, 1, -8},     {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},
    {0x1F59, 0x1F5F, 2, -8},     {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},     {0x1F98, 0x1F9F, 1, -8},
    {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},     {0x1FBA, 0x1FBB, 1, -74},    {0x1FBC, 0x1FBC, 1, -9},
    {0x1FBE, 0x1FBE, 1, -7173},  {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},     {0x1FD8, 0x1FD9, 1, -8},
    {0x1FDA, 0x1FDB, 1, -100},   {0x1FE8, 0x1FE9, 1, -8},     {0x1FEA, 0x1FEB, 1, -112},   {0x1FEC, 0x1FEC, 1, -7},
    {0x1FF8, 0x1FF9, 1, -128},   {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},     {0x2126, 0x2126, 1, -7517},
    {0x212A, 0x212A, 1, -8383},  {0x212B, 0x212B, 1, -8262},  {0x2132, 0x2132, 1, 28},     {0x2160, 0x216F, 1, 16},
    {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 1, 26},     {0x2C00, 0x2C2F, 1, 48},     {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, 1, -10743}, {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727}, {0x2C67, 0x2C6B, 2, 1},
    {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749}, {0x2C6F, 0x2C6F, 1, -10783}, {0x2C70, 0x2C70, 1, -10782},
    {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1},
    {0x2CEB, 0x2CED, 2, 1},      {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},      {0xA680, 0xA69A, 2, 1},
    {0xA722, 0xA72E, 2, 1},      {0xA732, 0xA76E, 2, 1},      {0xA779, 0xA77B, 2, 1},      {0xA77D, 0xA77D, 1, -35332},
    {0xA77E, 0xA786, 2, 1},      {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1},
    {0xA796, 0xA7A8, 2, 1},      {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319}, {0xA7AC, 0xA7AC, 1, -42315},
    {0xA7AD, 0xA7AD, 1, -42305}, {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258}, {0xA7B1, 0xA7B1, 1, -42282},
    {0xA7B2, 0xA7B2, 1, -42261}, {0xA7B3, 0xA7B3, 1, 928},    {0xA7B4, 0xA7C2, 2, 1},      {0xA7C4, 0xA7C4, 1, -48},
    {0xA7C5, 0xA7C5, 1, -42307}, {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},      {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 2, 1},      {0xA7F5, 0xA7F5, 1, 1},      {0xAB70, 0xABBF, 1, -38864}, {0xFF21, 0xFF3A, 1, 32},
    {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},   {0x10570, 0x1057A, 1, 39},   {0x1057C, 0x1058A, 1, 39},
    {0x1058C, 0x10592, 1, 39},   {0x10594, 0x10595, 1, 39},   {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},
    {0x16E40, 0x16E5F, 1, 32},   {0x1E900, 0x1E921, 1, 34},
};

// Finds the one range that could hold r by binary search and applies its delta; a rune that no
// range covers comes back unchanged. Taking the table by reference to an array lets the compiler
// deduce N, so one function serves both tables. Example: 0x212A finds the range starting at
// 0x212A, and 8490 - 8383 = 107, which is k.
template <std::size_t N>
char32_t mapRune(const CaseRange (&table)[N], char32_t r) {
  // Gives the first range that starts after r, so the candidate is the one just before it.
  auto it = std::upper_bound(std::begin(table), std::end(table), r,
                             [](char32_t v, const CaseRange& range) { return v < range.lo; });
  // r lies below the first range, so there is no previous element to step back to.
  if (it == std::begin(table)) return r;
  const CaseRange& range = *std::prev(it);
  // The candidate starts at or below r but may end before it, or r may fall between two strides:
  // 0x0101 is in 0x0100..0x012E, but 1 % 2 is not 0, so it stays as it is.
  if (r > range.hi || (r - range.lo) % range.stride != 0) return r;
  // Widened to a signed 64-bit value so that a negative delta is a plain subtraction rather than
  // unsigned wrap-around.
  return static_cast<char32_t>(static_cast<std::int64_t>(r) + range.delta);
}

// The cast matters where char is signed: byte 0xFF would be -1 there and pass a plain comparison
// with 0x80.
bool isASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Continuation bytes have the bit form 10xxxxxx, so only the top two bits are compared.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One rune of a fold-insensitive comparison: a folded rune, or an invalid byte kept apart from
// every rune so that it only matches the same byte.
struct FoldUnit {
  // Real runes end at 0x10FFFF, and invalid bytes are placed from 0x110000 up, so the two groups
  // cannot collide.
  std::uint32_t value;
  // Bytes taken from the source text, not the length of the folded rune; callers advance by it.
  std::size_t size;
};

// Reads s[0] without a check, so s must not be empty; both callers test that first. An invalid
// byte 0xFF becomes 0x1100FF, which differs from a genuine U+FFFD in the text and from the byte
// 0xFE.
FoldUnit nextFoldUnit(std::string_view s) {
  if (isASCII(s[0])) return {static_cast<unsigned char>(asciiLower(s[0])), 1};
  DecodedRune d = decodeRune(s);
  if (!d.valid) return {0x110000u + static_cast<unsigned char>(s[0]), 1};
  return {foldRune(d.rune), d.size};
}

}  // namespace

// Picks the sequence length from the lead byte, gathers six bits from each continuation byte, then
// checks the assembled value. Example: D1 8F starts with 0x11, and (0x11 << 6) | 0x0F = 0x44F.
// Each failure on non-empty input reports size 1, so the caller looks at the following byte afresh
// instead of skipping bytes that may start a valid rune.
DecodedRune decodeRune(std::string_view s) {
  // Size 0 here means a walker that called this on empty text would make no progress, so loops
  // must test for empty first.
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t size = 0;
  char32_t r = 0;
  char32_t minimum = 0;
  // The range starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, r = b0 & 0x1Fu, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, r = b0 & 0x0Fu, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    // Lead bytes above 0xF4 would always give values past U+10FFFF, so they fall to the branch
    // below.
    size = 4, r = b0 & 0x07u, minimum = 0x10000;
  } else {
    // Also reached by a continuation byte that has no lead byte before it.
    return {0xFFFD, 1, false};
  }
  // Must come before the loop, which indexes up to size - 1 without checking the bounds.
  if (s.size() < size) return {0xFFFD, 1, false};
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return {0xFFFD, 1, false};
    r = (r << 6) | (b & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 AF assembles to 0x2F, below the three-byte
  // minimum of 0x800, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
  if (r < minimum || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {0xFFFD, 1, false};
  return {r, size, true};
}

// Chooses the shortest form that holds r, the inverse of decodeRune for valid runes. Example:
// 0x20AC takes the three-byte branch and becomes E2 82 AC, from its top 4, middle 6 and low 6
// bits.
void appendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so U+FFFD goes through the three-byte branch and the
  // output is valid UTF-8 for every r.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Runes without an entry pass through: 0x00DF lies just past the range 0x00D8..0x00DE and stays as
// it is.
char32_t toLowerRune(char32_t r) { return mapRune(kLowerRanges, r); }

// The result is meant for comparing: final sigma and capital sigma both give 0x03C3, whereas
// toLowerRune leaves final sigma alone.
char32_t foldRune(char32_t r) { return mapRune(kFoldRanges, r); }

// C0 and C1 controls and DEL are settled by the first test; the rest is a linear scan of a short
// sorted table.
bool isFormatOrControlRune(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  // Unicode 15's format characters, and the two separators.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  // The early false relies on ascending order. For 0x2065 the scan passes 0x2060..0x2064, meets
  // 0x2066 and stops.
  for (const auto& [lo, hi] : kRanges) {
    if (r < lo) return false;
    if (r <= hi) return true;
  }
  return false;
}

// The ASCII cases must stay in step with the asciiSpace test in trimSpace, which decides those
// bytes without calling this function.
bool isSpaceRune(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The one contiguous block of spaces; zero-width space 0x200B is just outside it.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Narrows the view from the front, then from the back, and copies nothing, so the result is valid
// only as long as the caller's text. Text made up of spaces alone is used up by the first loop,
// and the second does not run.
std::string_view trimSpace(std::string_view s) {
  // ASCII ends, nearly every text's, are told apart without decoding a rune.
  const auto asciiSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty()) {
    if (const auto c = static_cast<unsigned char>(s.front()); c < 0x80) {
      if (!asciiSpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = decodeRune(s);
    // An invalid byte ends the trim, so it stays in the result with whatever follows it.
    if (!d.valid || !isSpaceRune(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    if (const auto c = static_cast<unsigned char>(s.back()); c < 0x80) {
      if (!asciiSpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Step back to the start of the last rune (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && isContinuation(static_cast<unsigned char>(s[start]))) --start;
    // The step back may stop on a byte that is not a lead byte, for example after a run of stray
    // continuation bytes; decoding then fails and the trim ends.
    DecodedRune d = decodeRune(s.substr(start));
    // The rune has to reach exactly to the end of the text. In C2 A0 80 the step back lands on C2,
    // which decodes to the space U+00A0 with size 2, not 3; without this test two bytes would be
    // cut off the end, leaving half a rune.
    if (!d.valid || start + d.size != s.size() || !isSpaceRune(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

// Maps rune by rune with no regard to neighbours, so a capital sigma at the end of a word becomes
// plain sigma.
std::string toLower(std::string_view s) {
  std::string out;
  // Only an estimate, as the length can change: U+023A takes two bytes and its lower case U+2C65
  // three, while U+212A shrinks from three bytes to one.
  out.reserve(s.size());
  while (!s.empty()) {
    if (isASCII(s[0])) {
      out.push_back(asciiLower(s[0]));
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = decodeRune(s);
    if (d.valid) {
      appendRune(out, toLowerRune(d.rune));
    } else {
      // Copied raw, because appendRune with the decoder's 0xFFFD would replace the byte by three
      // others.
      out.push_back(s[0]);
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// An empty prefix matches any text. The match ends on a rune boundary of both strings, but its
// byte length in s can differ from prefix.size(), so callers must not cut s by that size.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  while (!prefix.empty()) {
    if (s.empty()) return false;
    FoldUnit a = nextFoldUnit(s);
    FoldUnit b = nextFoldUnit(prefix);
    if (a.value != b.value) return false;
    // Each side advances by its own size: U+212A uses three bytes while the k it matches uses one.
    s.remove_prefix(a.size);
    prefix.remove_prefix(b.size);
  }
  return true;
}

// Byte lengths are not compared up front, since equal texts may differ in length.
bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    FoldUnit x = nextFoldUnit(a);
    FoldUnit y = nextFoldUnit(b);
    if (x.value != y.value) return false;
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
  }
  // The loop stops when either side runs out; leftover text on the other side means the texts
  // differ.
  return a.empty() && b.empty();
}

bool isValidUTF8(std::string_view s) {
  while (!s.empty()) {
    if (isASCII(s[0])) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = decodeRune(s);
    if (!d.valid) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

// Valid text returns early as a plain copy, at the cost of walking invalid text twice.
std::string toValidUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  std::string out;
  // An invalid byte grows from one byte to three, so badly damaged text can exceed this and the
  // string then reallocates.
  out.reserve(s.size() + s.size() / 2);
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    if (d.valid) {
      // Copies the source bytes of the rune, so a genuine U+FFFD in the input also passes through
      // unchanged.
      out.append(s.substr(0, d.size));
    } else {
      out += "\uFFFD";
    }
    s.remove_prefix(d.size);
  }
  return out;
}

// The result has one more element than s has newlines, so it is never empty: empty text gives one
// empty line.
std::vector<std::string> splitRawLines(std::string_view s) {
  std::vector<std::string> lines;
  for (;;) {
    std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      // The last piece is taken as it is, so a carriage return at the very end, with no newline
      // after it, stays.
      lines.emplace_back(s);
      return lines;
    }
    std::string_view line = s.substr(0, nl);
    // Removes a single carriage return; a line ending in two keeps the first.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // When the newline is the last byte this leaves s empty, and the next pass adds the empty last
    // piece.
    s.remove_prefix(nl + 1);
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Tested by index rather than by whether out is empty, so empty parts still get their
    // separators.
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  // n counts steps while the body moves i by whole runes.
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // i is inside s here, so decodeRune sees at least one byte and i moves on.
    i += c < 0x80 ? 1 : decodeRune(s.substr(i)).size;
  }
  return n;
}

// Walks from the start, so the cost grows with n. For a three-byte rune followed by a four-byte
// one, n = 2 gives 3 + 4 = 7.
std::size_t runeOffset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; n > 0 && i < s.size(); --n) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : decodeRune(s.substr(i)).size;
  }
  return i;
}

// Compares bytes, case included, unlike hasPrefixFold.
bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Takes off the sign, parses the digits as an unsigned magnitude, then applies a limit that
// depends on the sign.
std::optional<std::int64_t> parseDecimalInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Emptiness is tested separately because a lone sign leaves no characters for the digit search
  // to object to. The digit search also refuses a second sign, as in --1, and spaces.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // With digits alone left, this catches magnitudes too large for 64 unsigned bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
  // Values between the signed and unsigned limits parse without error and are refused here. The
  // negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  if (magnitude > (negative ? kMaxPositive + 1 : kMaxPositive)) return std::nullopt;
  // Negated in unsigned arithmetic, so the most negative value needs no signed overflow.
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

}  // namespace vk
