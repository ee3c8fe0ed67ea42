// The self-updater: "plugin:updater|check", "download", "install", "download_and_install".
//
// check asks the update feed (the manifest's endpoint with {{current_version}}, {{target}} and
// {{arch}} filled in; https only, and so is every address a redirect leads to) for the release
// description
//   {"version", "notes", "pub_date", "platforms": {"<target>-<arch>": {"url", "signature"}}}
// and offers an update when the feed answers with a newer version (204: none). download fetches
// the package with progress through the page's channel and verifies its minisign signature
// against the manifest's public key before anything is kept; install refuses a package that did
// not pass.
//
// Package format on Linux: the package is the new executable itself (no archive). install writes
// it beside the running executable, flushes it to disk and renames it over the executable's path,
// so the path holds either the old or the new program at every moment; then it returns and the
// page restarts the launcher. On Windows the package is the MSI installer, started with
// "AUTOLAUNCHAPP=True" and "/promptrestart", after which the process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "manifest/manifest.hpp"
#include "shell/service.hpp"

namespace vellora_launcher::shell::services {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // address templates, tried in order
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string current_version;
  std::string target;  // "linux", "windows"
  std::string arch;    // "x86_64", "aarch64", ...
  bool allow_insecure_transport = false;  // "dangerousInsecureTransportProtocol"
  std::filesystem::path executable;      // what install replaces; empty: the running executable
  // What is held in memory at most: a feed answer larger than this is refused, and so is a package
  // (also one longer than the length it announces), before more of it is read.
  std::uint64_t max_feed_bytes = 1u << 20;
  std::uint64_t max_package_bytes = 512u << 20;
};

// The settings of the manifest's "updater" entry; members it does not know are skipped.
vellora::Result<UpdaterConfig> updater_config_from(const manifest::AppManifest& manifest);

// The running executable's path, also after it has been replaced on disk.
std::filesystem::path current_executable();

// `config`: fixed settings (tests); nullopt reads them from the calling application's manifest.
ServiceHandler make_updater_service(std::optional<UpdaterConfig> config = std::nullopt);

}  // namespace vellora_launcher::shell::services
