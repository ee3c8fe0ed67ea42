// Verification of minisign signatures (Ed25519 through libsodium), as the self-updater needs it.
//
// Public-key file: "untrusted comment: ...\n" + base64("Ed" || key id (8) || public key (32)) + "\n".
// Signature file:  "untrusted comment: ...\n" + base64(alg (2) || key id (8) || signature (64)) + "\n"
//                  "trusted comment: <text>\n" + base64(global signature (64)) + "\n".
// "Ed" signs the data itself, "ED" its BLAKE2b-512 digest. The global signature covers the
// signature bytes followed by the trusted comment, so the comment cannot be swapped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellora_launcher::shell::services {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key id as minisign prints it (the 8 bytes as a little-endian number, upper-case hex).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// `file_base64`: the public-key file as base64 of its text (the form the manifest carries).
vellora::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

// `signature_base64`: the signature file as base64 of its text (the form release descriptions
// carry). On success answers the trusted comment.
vellora::Result<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                             const MinisignPublicKey& key);

}  // namespace vellora_launcher::shell::services
