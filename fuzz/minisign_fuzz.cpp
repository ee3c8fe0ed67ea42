// Minisign key files and signatures from outside. The first input byte picks what the rest is:
// - 0..127: "<key file base64>\n\n<signature file base64>" as they come from a server, parsed
//   and checked against each other and against the key of this run;
// - 128..255: a trusted comment and a list of byte changes: a signature that this run makes with
//   its own key over a fixed package is changed at those places. Whatever the changes, the
//   verifier may accept only a signature that still covers the package, and may then answer
//   only the comment that was signed.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/services/minisign.hpp"

using namespace vellora_launcher::shell::services;

namespace {

constexpr std::string_view kPackage = "the bytes of an update package";
unsigned char g_pk[crypto_sign_PUBLICKEYBYTES], g_sk[crypto_sign_SECRETKEYBYTES];
const std::uint8_t kKeyId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
MinisignPublicKey g_key;

std::string b64(std::string_view bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string sign(std::string_view message) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), g_sk);
  return sig;
}

// The signature file text, as minisign writes it, for the package.
std::string signature_file(bool prehashed, const std::string& comment) {
  std::string sig;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(kPackage.data()),
                       kPackage.size(), nullptr, 0);
    sig = sign(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  } else {
    sig = sign(kPackage);
  }
  std::string body = std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(kKeyId), 8) + sig;
  return "untrusted comment: signature from the fuzzer\n" + b64(body) + "\ntrusted comment: " + comment + "\n" +
         b64(sign(sig + comment)) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  unsigned char seed[crypto_sign_SEEDBYTES] = {42};
  crypto_sign_seed_keypair(g_pk, g_sk, seed);
  std::copy(kKeyId, kKeyId + 8, g_key.key_id.begin());
  std::copy(g_pk, g_pk + 32, g_key.key.begin());
  // The key file of this run must read back as this run's key.
  std::string key_file = "untrusted comment: minisign public key\n" +
                         b64("Ed" + std::string(reinterpret_cast<const char*>(kKeyId), 8) +
                             std::string(reinterpret_cast<const char*>(g_pk), 32)) +
                         "\n";
  auto parsed = parse_minisign_public_key(b64(key_file));
  if (!parsed || parsed->key != g_key.key || parsed->key_id != g_key.key_id) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] < 128) {
    auto sep = in.find("\n\n");
    std::string_view key_text = sep == std::string_view::npos ? in : in.substr(0, sep);
    std::string_view sig_text = sep == std::string_view::npos ? in : in.substr(sep + 2);
    auto key = parse_minisign_public_key(key_text);
    if (key) {
      (void)key_id_text(key->key_id);
      (void)verify_minisign(kPackage, sig_text, *key);
    }
    // Only a signature made with this run's secret key can pass under its public key.
    if (verify_minisign(kPackage, sig_text, g_key)) std::abort();
    return 0;
  }
  // "<comment>\0<changes>": each change is two bytes, a position and a value to add there.
  auto nul = in.find('\0');
  std::string comment(in.substr(0, nul));
  std::string_view changes = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  std::string file = signature_file(data[0] & 1, comment);
  for (std::size_t i = 0; i + 1 < changes.size(); i += 2)
    file[static_cast<unsigned char>(changes[i]) % file.size()] += changes[i + 1];
  auto verdict = verify_minisign(kPackage, b64(file), g_key);
  if (verdict && *verdict != comment) std::abort();
  return 0;
}
