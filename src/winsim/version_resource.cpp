/*
 * Writes and reads the version block that Windows executables carry, working on plain byte
 * strings. The writer lays out header, UTF-16 key, padding and fixed information, and the driver
 * file maker wraps that block in filler. The reader does not parse the executable format: it
 * searches for the key bytes and steps back to the header, so both sides depend on the same
 * offsets.
 */
#include "winsim/version_resource.h"

namespace vk::winsim {
namespace {

constexpr std::u16string_view kVersionKey = u"VS_VERSION_INFO";
constexpr std::size_t kHeaderBytes = 6;   // wLength, wValueLength, wType
// 6 header bytes, 15 characters of 2 bytes and a 2-byte NUL make 38, padded to 40.
constexpr std::size_t kValueOffset = 40;  // header, key with its NUL, padding to 32 bits
constexpr std::uint16_t kFixedInfoBytes = 52;

void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void putU32(std::string& out, std::uint32_t v) {
  putU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  putU16(out, static_cast<std::uint16_t>(v >> 16));
}

// The casts stop bytes of 0x80 and above from being sign-extended. The caller must ensure that at
// + 1 is in range.
std::uint16_t u16At(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::string keyBytes() {
  std::string out;
  for (char16_t c : kVersionKey) putU16(out, static_cast<std::uint16_t>(c));
  putU16(out, 0);
  return out;
}

}  // namespace

std::string makeVersionInfoBlock(const FileVersionParts& v) {
  // Each half packs two parts, the more significant one on top: 4 and 25 give 0x00040019.
  const std::uint32_t ms = (std::uint32_t{v[0]} << 16) | v[1];
  const std::uint32_t ls = (std::uint32_t{v[2]} << 16) | v[3];
  std::string block;
  putU16(block, static_cast<std::uint16_t>(kValueOffset + kFixedInfoBytes));
  putU16(block, kFixedInfoBytes);
  putU16(block, 0);  // binary value
  block += keyBytes();
  while (block.size() < kValueOffset) block += '\0';
  putU32(block, kFixedFileInfoSignature);
  putU32(block, 0x00010000);  // structure version
  putU32(block, ms);
  putU32(block, ls);
  putU32(block, ms);  // product version
  putU32(block, ls);
  putU32(block, 0x3F);     // flags mask
  putU32(block, 0);        // flags
  putU32(block, 0x40004);  // VOS_NT_WINDOWS32
  putU32(block, 3);        // VFT_DRV
  putU32(block, 6);        // VFT2_DRV_NETWORK
  putU32(block, 0);        // date
  putU32(block, 0);
  return block;
}

std::string makeDriverFileBytes(const FileVersionParts& version) {
  std::string bytes = "MZ";
  bytes.resize(64, '\0');
  // 64 header bytes plus these 22 make 86, padded to 88 so that the block starts on a 32-bit
  // boundary.
  bytes += "winsim driver stand-in";
  while (bytes.size() % 4 != 0) bytes += '\0';
  bytes += makeVersionInfoBlock(version);
  bytes.resize(bytes.size() + 32, '\0');
  return bytes;
}

Result<std::string> findFixedFileInfo(std::string_view bytes) {
  static const std::string key = keyBytes();
  std::size_t from = 0;
  while (true) {
    const std::size_t at = bytes.find(key, from);
    if (at == std::string_view::npos) return fail("The specified resource type cannot be found in the image file.");
    // Moving on by one byte keeps a skipped match from being found again forever.
    from = at + 1;
    // A key this close to the start has no room for its header, and the unsigned subtraction below
    // would wrap.
    if (at < kHeaderBytes) continue;
    const std::size_t start = at - kHeaderBytes;
    const std::uint16_t valueLength = u16At(bytes, start + 2);
    const std::size_t value = start + kValueOffset;
    if (valueLength == 0 || value >= bytes.size())
      return fail("VerQueryValue: the file has no fixed version information");
    return std::string(bytes.substr(value, valueLength));
  }
}

}  // namespace vk::winsim
