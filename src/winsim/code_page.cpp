#include "winsim/code_page.h"

#include <iconv.h>

#include <cerrno>

#include "base/text.h"

namespace vk::winsim {
namespace {

// One conversion descriptor, closed on every way out.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; stops at the end or at a sequence it cannot convert, leaving
  // `in` there. False on such a sequence.
  bool convert(std::string_view& in, std::string& out) {
    char buffer[4096];
    while (!in.empty()) {
      char* from = const_cast<char*>(in.data());
      std::size_t fromLeft = in.size();
      char* to = buffer;
      std::size_t toLeft = sizeof buffer;
      const std::size_t rc = ::iconv(cd_, &from, &fromLeft, &to, &toLeft);
      out.append(buffer, static_cast<std::size_t>(to - buffer));
      in.remove_prefix(in.size() - fromLeft);
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
      return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Empty for the numbers that are no code page (Windows reads 0 to 3 as "the current one").
std::string iconvName(std::uint32_t codePage) {
  if (codePage < 37) return {};
  if (codePage == 20127) return "ASCII";
  return "CP" + std::to_string(codePage);
}

}  // namespace

std::string codePageToUTF8(std::string_view bytes, std::uint32_t codePage) {
  const std::string name = iconvName(codePage);
  if (codePage == kUTF8CodePage || name.empty()) return toValidUTF8(bytes);
  Converter converter("UTF-8", name);
  if (!converter.ok()) return toValidUTF8(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  while (!converter.convert(bytes, out)) {
    appendRune(out, 0xFFFD);
    bytes.remove_prefix(1);
  }
  return out;
}

std::string utf8ToCodePage(std::string_view utf8, std::uint32_t codePage) {
  const std::string valid = toValidUTF8(utf8);
  if (codePage == kUTF8CodePage) return valid;
  const std::string name = iconvName(codePage);
  std::string_view in = valid;
  std::string out;
  out.reserve(in.size());
  if (!name.empty()) {
    Converter converter(name, "UTF-8");
    if (converter.ok()) {
      while (!converter.convert(in, out)) {
        out += '?';
        in.remove_prefix(decodeRune(in).size);
      }
      return out;
    }
  }
  // Nothing known to map to: only ASCII survives.
  while (!in.empty()) {
    const DecodedRune d = decodeRune(in);
    out += d.rune < 0x80 ? static_cast<char>(d.rune) : '?';
    in.remove_prefix(d.size);
  }
  return out;
}

}  // namespace vk::winsim
