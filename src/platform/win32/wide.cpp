/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into message text and Error
 * values. Both directions run the same loop: a cut function picks the length of the next piece, an
 * append function converts that piece onto the end of the result, and the view shrinks until it is
 * empty. Error texts are fetched as UTF-16 and come back through fromWide, so the error half rests
 * on the conversion half.
 */
#include "platform/win32/wide.h"

#include <cstddef>
#include <limits>

#include "platform/files.h"

namespace vk::platform::win32 {
namespace {

// The conversion calls count in int; longer texts go through in pieces cut at character
// boundaries so no piece splits a sequence.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// The byte at the cut starts the next piece, so it must not be a continuation byte. For
// "abc\xD0\xA1" and n = 4, s[4] is 0xA1, so the cut moves to 3 and both bytes go to the next
// piece. A cut of at least 1 keeps toWide's loop advancing.
std::size_t utf8Cut(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  std::size_t cut = n;
  // Back up over continuation bytes (at most three) to the start of a sequence.
  for (int i = 0; i < 3 && cut > 1 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++i) --cut;
  return cut;
}

// Looks at the last unit kept: a high surrogate there moves to the next piece to stay with its low
// half. n must be at least 2, since n = 1 could give 0 and fromWide would not advance.
std::size_t utf16Cut(std::wstring_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  const wchar_t c = s[n - 1];
  return (c >= 0xD800 && c <= 0xDBFF) ? n - 1 : n;
}

void appendWide(std::wstring& out, std::string_view piece) {
  const int len = static_cast<int>(piece.size());
  // With no output buffer the call just measures. The explicit length means no terminator is
  // counted, so the string grows by exactly n.
  const int n = MultiByteToWideChar(CP_UTF8, 0, piece.data(), len, nullptr, 0);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, piece.data(), len, out.data() + at, n);
}

void appendUTF8(std::string& out, std::wstring_view piece) {
  const int len = static_cast<int>(piece.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, piece.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, piece.data(), len, out.data() + at, n, nullptr, nullptr);
}

std::string trimMessage(std::wstring_view w) {
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'\t')) {
    w.remove_suffix(1);
  }
  return fromWide(w);
}

// FormatMessageW into a local buffer; empty when the system has no text for the language.
std::string formatSystemMessage(DWORD code, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return {};
  // Copies the text out before LocalFree releases the buffer it views.
  std::string text = trimMessage(std::wstring_view(buffer, n));
  LocalFree(buffer);
  return text;
}

}  // namespace

Result<std::wstring> toWide(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return fail(textHoldsNul);
  std::wstring out;
  while (!utf8.empty()) {
    const std::size_t cut = utf8Cut(utf8, kPiece);
    appendWide(out, utf8.substr(0, cut));
    utf8.remove_prefix(cut);
  }
  return out;
}

std::string fromWide(std::wstring_view utf16) {
  std::string out;
  while (!utf16.empty()) {
    const std::size_t cut = utf16Cut(utf16, kPiece);
    appendUTF8(out, utf16.substr(0, cut));
    utf16.remove_prefix(cut);
  }
  return out;
}

std::string systemMessage(DWORD code) {
  std::string text = formatSystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (text.empty()) text = formatSystemMessage(code, 0);
  // Keeps the result non-empty: code 5 without any system text gives "Windows error 5".
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

Error systemError(DWORD code) {
  if (code == ERROR_LOCK_VIOLATION) return Error(lockViolation);
  return Error(systemMessage(code));
}

// Call it directly after the failed call, before another Win32 call can replace the thread's last
// error.
Error lastError() { return systemError(GetLastError()); }

}  // namespace vk::platform::win32
