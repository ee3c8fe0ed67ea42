/*
 * Turns base64-wrapped minisign text into keys and checks packages against them. Both a key and a
 * signature are decoded twice: the outer base64 gives a small text file, and one line of that file
 * is base64 again, holding fixed-size binary fields. Verification compares the key id, then the
 * signature over the data, then the global signature over the trusted comment, and it hands the
 * comment back only when all three agree. Each failed step returns its own error text.
 */
#include "shell/services/minisign.hpp"

#include <sodium.h>

#include <vector>

#include "shell/services/common.hpp"

namespace vellora_launcher::shell::services {

namespace {

// The returned views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a"
// and "b": the final newline leaves nothing to read, so no empty last line is added.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool sodium_ready() {
  // sodium_init answers 0 the first time, 1 when already initialised and -1 on failure. The static
  // makes this run once, so a failure also sticks for the rest of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Starts at the last byte, so the bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (int i = 7; i >= 0; i--) {
    out.push_back(hex[id[i] >> 4]);
    out.push_back(hex[id[i] & 15]);
  }
  return out;
}

vellora::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64) {
  auto text = base64_decode(trim(file_base64));
  if (!text) return vellora::Err("the update public key is not base64 text");
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return vellora::Err("the update public key is not a minisign public key");
  auto raw = base64_decode(trim(lines[1]));
  // 2 algorithm bytes + 8 id bytes + 32 key bytes = 42. The fixed offsets copied below rely on
  // this exact size.
  if (!raw || raw->size() != 42) return vellora::Err("the update public key is not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return vellora::Err("the update public key uses an unsupported algorithm");
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

vellora::Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                             const MinisignPublicKey& key) {
  if (!sodium_ready()) return vellora::Err("the signature library could not be initialised");
  auto text = base64_decode(trim(signature_base64));
  if (!text) return vellora::Err("the update's signature is not base64 text");
  auto lines = lines_of(*text);
  if (lines.empty() || !lines[0].starts_with("untrusted comment:"))
    return vellora::Err("the update's signature is not a minisign signature");
  if (lines.size() < 4) return vellora::Err("the update's signature is incomplete");
  auto sig = base64_decode(trim(lines[1]));
  // 2 + 8 + 64 = 74, which keeps the reads at offsets 2 and 10 inside the buffer.
  if (!sig || sig->size() != 74) return vellora::Err("the update's signature is not a minisign signature");
  const std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return vellora::Err("the update's signature uses an unsupported algorithm");
  std::array<std::uint8_t, 8> id;
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  // The id only selects the key and proves nothing by itself; comparing it first lets a wrong key
  // be told apart from damaged data.
  if (id != key.key_id)
    return vellora::Err("the update was signed with another key (key id " + key_id_text(id) + ", expected " +
                        key_id_text(key.key_id) + ")");
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  int bad;
  if (alg == "ED") {
    // The maximum size is 64 bytes, and the signature covers exactly that digest length, so a
    // shorter buffer would make every "ED" signature fail.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      key.key.data());
  }
  if (bad) return vellora::Err("the update's signature does not match the downloaded package");

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return vellora::Err("the update's signature lacks its trusted comment");
  // Taken without trimming, because the global signature covers these exact bytes, trailing spaces
  // included.
  std::string comment(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES) return vellora::Err("the update's signature is incomplete");
  // Starts at offset 10: the algorithm and key id are not part of what the global signature
  // covers, nor is the "trusted comment: " prefix.
  std::string signed_part(sig->data() + 10, 64);
  signed_part += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()))
    return vellora::Err("the trusted comment of the update's signature does not match its global signature");
  return comment;
}

}  // namespace vellora_launcher::shell::services
