#include "shell/services/basic_services.hpp"

#include <fstream>
#include <iterator>

#include "logging/log_output.hpp"
#include "shell/application.hpp"
#include "shell/services/common.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/spawn_detached.hpp"
#include "shell/services/updater_service.hpp"

namespace vellora_launcher::shell::services {

using json = nlohmann::ordered_json;

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

ServiceHandler make_app_service(const manifest::AppManifest* fixed) {
  return [fixed](InvokeContext& ctx, std::string_view command, const json&, Reply reply) {
    const manifest::AppManifest* m = fixed ? fixed : (ctx.app ? &ctx.app->manifest() : nullptr);
    if (!m) return reply(vellora::Err("the application is not available"));
    if (command == "name") return reply(json(m->package_info.name));
    if (command == "version") return reply(json(m->package_info.version.to_string()));
    if (command == "identifier") return reply(json(m->identifier));
    if (command == "bundle_type") {
      auto t = manifest::bundle_type_of(manifest::bundle_type_marker_text());
      return reply(t ? json(*t) : json(nullptr));
    }
    reply(vellora::Err(not_supported("app", command)));
  };
}

ServiceHandler make_process_service() {
  return [](InvokeContext& ctx, std::string_view command, const json& args, Reply reply) {
    if (command == "exit") {
      int code = 0;
      if (args.is_object() && args.contains("code") && !args["code"].is_null()) {
        auto c = arg_i64(args, "code");
        if (!c) return reply(vellora::Err(invalid_arg("exit", "code")));
        code = static_cast<int>(*c);
      }
      if (!ctx.app) return reply(vellora::Err("the application is not available"));
      ctx.app->exit(code);
      return;  // the loop ends; no reply
    }
    if (command == "restart") {
      if (!ctx.app) return reply(vellora::Err("the application is not available"));
      auto exe = current_executable();
      if (exe.empty()) return reply(vellora::Err("failed to restart: the running executable is unknown"));
      if (auto r = spawn_after_exit(exe.string(), own_arguments()); !r) return reply(vellora::Err(r.error()));
      logging::info(kTarget, "Restarting the launcher");
      ctx.app->exit(0);
      return;
    }
    reply(vellora::Err(not_supported("process", command)));
  };
}

ServiceHandler make_resources_service() {
  return [](InvokeContext&, std::string_view command, const json& args, Reply reply) {
    if (command != "close") return reply(vellora::Err(not_supported("resources", command)));
    auto rid = arg_u64(args, "rid");
    if (!rid) return reply(vellora::Err(invalid_arg("close", "rid")));
    if (!resources().close(*rid)) return reply(vellora::Err("invalid resource id " + std::to_string(*rid)));
    reply(json(nullptr));
  };
}

ServiceHandler make_unsupported_service(std::string service) {
  return [service](InvokeContext&, std::string_view command, const json&, Reply reply) {
    reply(vellora::Err(not_supported(service, command)));
  };
}

}  // namespace vellora_launcher::shell::services
