// The stand-in for the user's data protection: each simulated user gets a random AES-256 key,
// kept in the machine document under "userProtectionKeys" (made on first use). The current
// user is the document's "currentUser", "user" when absent.
//
// Layout of a protected blob: "VKP1", the description's length (2 bytes, big endian), the
// description, a 12-byte nonce, the cipher text and a 16-byte tag. The user's name, the
// description and the header are the associated data, so none can be changed unnoticed.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "platform/user_secret.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

constexpr std::string_view kMagic = "VKP1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The largest length the two-byte field can hold.
constexpr std::size_t kMaxDescription = 0xffff;

// The name travels with the key because it is also part of the associated data; both come from the
// same read of the document.
struct UserKey {
  std::string user;
  std::string key;
};

// An empty or non-string name counts as absent.
std::string currentUserOf(const nlohmann::ordered_json& doc) {
  const auto it = doc.find("currentUser");
  if (it != doc.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  return "user";
}

// The current user's key; with create, one is made when the user has none yet.
Result<UserKey> userKey(bool create) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error().wrap("user data protection"));
  UserKey out;
  Status s = machine->withState(winsim::Doc::machine, [&](nlohmann::ordered_json& doc) -> Status {
    out.user = currentUserOf(doc);
    // Indexing adds a null entry when there is none, which the next line turns into an empty
    // object.
    nlohmann::ordered_json& keys = doc["userProtectionKeys"];
    if (!keys.is_object()) keys = nlohmann::ordered_json::object();
    const auto it = keys.find(out.user);
    if (it != keys.end() && it->is_string()) {
      auto key = base64Decode(it->get<std::string>());
      // An error even with create: a new key in its place would leave the user's earlier blobs
      // impossible to open.
      if (!key || key->size() != kKeyBytes) return fail("the key of user \"" + out.user + "\" is damaged");
      out.key = std::move(*key);
      return {};
    }
    if (!create) return fail("user \"" + out.user + "\" has no protection key");
    out.key.assign(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.key.data()), static_cast<int>(kKeyBytes)) != 1) {
      return fail("no random bytes for a protection key");
    }
    keys[out.user] = base64Encode(out.key);
    return {};
  });
  if (!s) return fail(s.error().wrap("user data protection"));
  return out;
}

// Both directions must build exactly these bytes, or the tag will not match. The zero bytes mark
// where the name starts and ends, so a name's last letters cannot pass for the start of the
// header.
std::string associatedData(const std::string& user, std::string_view header) {
  std::string aad = "vardelkin-user-protection";
  aad.push_back('\0');
  aad += user;
  aad.push_back('\0');
  aad += header;
  return aad;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Two overloads: a view gives a read-only pointer, a modifiable string a writable one for output.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

// Builds the header, authenticates it with the user's name, encrypts the text under a new nonce
// and joins the parts. The result is 34 bytes longer than text and description together.
Result<std::string> protectForCurrentUser(std::string_view plain, std::string_view description) {
  if (description.size() > kMaxDescription) return fail("user data protection: description too long");
  auto key = userKey(true);
  if (!key) return fail(key.error());

  std::string out(kMagic);
  // High byte first: a length of 300 is stored as 0x01, 0x2C.
  out.push_back(static_cast<char>(description.size() >> 8));
  out.push_back(static_cast<char>(description.size() & 0xff));
  out += description;
  // Taken while out holds the header alone, since opening authenticates just that part of the
  // blob.
  const std::string aad = associatedData(key->user, out);
  // Must be new for each call: GCM loses its protection when a nonce repeats under the same key.
  std::string nonce(kNonceBytes, '\0');
  if (RAND_bytes(bytes(nonce), static_cast<int>(kNonceBytes)) != 1) return fail("user data protection: no nonce");

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string cipher(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  int n = 0;
  int total = 0;
  // The order matters: the cipher first, then the nonce length, then key and nonce. The update
  // without an output buffer feeds the associated data, which must come before the text.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key->key), bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx.get(), bytes(cipher), &n, bytes(plain), static_cast<int>(plain.size())) == 1;
  total = n;
  // The tag exists only after the final step.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + total, &n) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  if (!ok) return fail("user data protection: encryption failed");
  return out + nonce + cipher + tag;
}

// Checks the layout, then decrypts and verifies. Each failure gives the same message, so the
// caller cannot tell a malformed blob from a wrong user or a changed byte.
Result<std::string> unprotectForCurrentUser(std::string_view blob) {
  const auto refused = [] { return fail("user data protection: the data cannot be opened by this user"); };
  // Six bytes must be there before the length at positions 4 and 5 is read.
  if (blob.size() < kMagic.size() + 2 || !blob.starts_with(kMagic)) return refused();
  // Without the casts, a byte of 0x80 or more could be negative as a char and spoil the sum.
  const std::size_t descriptionSize = (static_cast<unsigned char>(blob[4]) << 8) | static_cast<unsigned char>(blob[5]);
  const std::size_t headerSize = kMagic.size() + 2 + descriptionSize;
  // Keeps the cipher text's length below from wrapping under zero. An exact fit is valid and means
  // an empty text.
  if (blob.size() < headerSize + kNonceBytes + kTagBytes) return refused();
  // Does not create a key: a new one could not open a blob that already exists.
  auto key = userKey(false);
  if (!key) return refused();

  const std::string aad = associatedData(key->user, blob.substr(0, headerSize));
  const std::string_view nonce = blob.substr(headerSize, kNonceBytes);
  const std::string_view cipher =
      blob.substr(headerSize + kNonceBytes, blob.size() - headerSize - kNonceBytes - kTagBytes);
  // A copy, because the call that sets the tag takes a writable pointer.
  std::string tag(blob.substr(blob.size() - kTagBytes));

  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(cipher.size(), '\0');
  int n = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key->key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(cipher), static_cast<int>(cipher.size())) == 1;
  const int total = n;
  // The tag has to be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so on failure they are dropped and not returned.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + total, &n) == 1;
  if (!ok) return refused();
  return plain;
}

}  // namespace vk::platform
