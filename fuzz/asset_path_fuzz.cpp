// Any text as the address a web view asks our scheme for, and any bytes as a table key or a
// compressed stream: the request path is read and looked up in the embedded table the way the
// scheme handler does it. Whatever answers is a file of the table under one of the keys tried.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manifest/assets.hpp"
#include "shell/gtk/asset_scheme.hpp"

using namespace vellora_launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const manifest::AssetProvider& assets = *manifest::embedded_assets();

  // The bytes as a path and as a whole address, with and without our origin in front.
  for (const std::string& uri : {std::string(in), "vellora://localhost" + std::string(in)}) {
    auto path = shell::asset_request_path(uri);
    if (!path) continue;
    std::vector<std::string> tried;
    auto found = shell::resolve_asset(assets, *path, &tried);
    if (!found) continue;
    if (tried.empty() || tried.back() != found->key) std::abort();
    auto direct = manifest::asset_lookup(assets, found->key);
    if (!direct || *direct != found->body) std::abort();
  }
  // A key answers only when it is one of the table's keys, byte for byte.
  if (auto hit = manifest::asset_lookup(assets, in)) {
    bool listed = false;
    for (const auto& record : manifest::asset_entries(assets)) listed = listed || record.key == in;
    if (!listed) std::abort();
  }
  (void)shell::percent_decode(in);
  (void)manifest::brotli_decompress({data, size});
  return 0;
}
