#include "shell/services/http_service.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "logging/log_output.hpp"
#include "manifest/scope.hpp"
#include "manifest/url.hpp"
#include "netutils/exchange.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"
#include "shell/services/common.hpp"
#include "shell/services/resources.hpp"

namespace vellora_launcher::shell::services {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kPieceSize = 64 * 1024;          // bytes per channel message
constexpr std::size_t kUnreadLimit = 4 * 1024 * 1024;  // body held before the page asks for it
constexpr std::string_view kCancelled = "Request cancelled";

struct Head {
  long status = 0;
  std::string status_text;
  std::string url;
  json headers = json::array();
};

struct RequestConfig {
  std::string method;
  std::string url;  // the form the scope tested, which is the one requested
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // What every redirect is judged by, as the first address was.
  const manifest::AccessControl* acl = nullptr;
  std::vector<manifest::CommandGrant> grants;
};

// A redirect's address, tested against the scope the way the page's own address was. Gives the
// form that libcurl is handed, which is the form that was tested.
vellora::Result<std::string> judge_redirect(const RequestConfig& cfg, const netutils::Redirect& r) {
  // An absolute Location is read by our own parser, like the page's address; a relative one
  // first takes the rest of the address it came from.
  std::string target = manifest::parse_url(r.location) ? r.location : r.resolved;
  if (target.empty()) return vellora::Err("url not allowed on the configured scope: " + r.location);
  if (auto ok = manifest::check_http_scope(*cfg.acl, cfg.grants, target); !ok) return vellora::Err(ok.error());
  auto parsed = manifest::parse_url(target);
  // A data address passes the scope untested, but it answers a fetch, not a redirect.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
    return vellora::Err("url not allowed on the configured scope: " + target);
  return parsed->serialize();
}

// One request from fetch to the end of its body. The transfer runs on its own blocking worker; the
// page's commands attach to it from whatever thread they arrive on.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  explicit Transfer(RequestConfig cfg) : cfg_(std::move(cfg)) {}

  // A response that needs no request (data: addresses).
  void finish_local(Head head, std::string body) {
    std::lock_guard lock(mu_);
    head_ = std::move(head);
    head_ready_ = true;
    unread_ = std::move(body);
    done_ = true;
  }

  void start() {
    auto self = shared_from_this();
    spawn_blocking(
        "HTTP transfer", [self] { self->perform(); }, [self](const std::string& error) { self->finish(error); });
  }

  void cancel() {
    {
      std::lock_guard lock(mu_);
      if (done_) {
        // A finished transfer has nothing to stop; a body nobody read is simply dropped.
        if (!channel_) unread_.clear();
        return;
      }
      cancelled_ = true;
    }
    cv_.notify_all();
  }

  // fetch_send: replies with the head, or with the error that ended the transfer first.
  void on_head(std::function<void(vellora::Result<Head>)> fn) {
    std::unique_lock lock(mu_);
    if (head_ready_) {
      auto h = head_;
      lock.unlock();
      fn(std::move(h));
      return;
    }
    if (done_) {
      auto e = error_;
      lock.unlock();
      fn(vellora::Err(e));
      return;
    }
    head_waiters_.push_back(std::move(fn));
  }

  // fetch_read_body: everything received so far goes out at once, the rest as it arrives.
  void read_body(std::shared_ptr<Channel> channel, Reply reply) {
    std::unique_lock lock(mu_);
    if (channel_) {
      lock.unlock();
      reply(vellora::Err("the body of this response is already being read"));
      return;
    }
    channel_ = std::move(channel);
    flush_locked();
    if (done_) {
      auto err = error_;
      if (err.empty()) channel_->send(json{{"end", true}});
      lock.unlock();
      if (err.empty()) reply(json(nullptr));
      else reply(vellora::Err(err));
      return;
    }
    body_reply_ = std::move(reply);
    lock.unlock();
    cv_.notify_all();
  }

  // Whether the answer can have a body at all: the page never reads one from these.
  bool bodiless(const Head& head) const {
    return cfg_.method == "HEAD" || head.status == 204 || head.status == 205 || head.status == 304;
  }

 private:
  void publish_head(const netutils::ResponseHead& answer) {
    std::vector<std::function<void(vellora::Result<Head>)>> waiters;
    Head head;
    head.status = answer.status;
    head.status_text = answer.status_text;
    head.url = answer.url;
    for (const auto& [name, value] : answer.headers) head.headers.push_back(json::array({name, value}));
    {
      std::lock_guard lock(mu_);
      if (head_ready_) return;
      head_ = head;
      head_ready_ = true;
      waiters.swap(head_waiters_);
    }
    for (auto& w : waiters) w(head);
  }

  // Returns false to abort the transfer.
  bool body_bytes(std::string_view bytes) {
    std::unique_lock lock(mu_);
    if (cancelled_) return false;
    unread_.append(bytes);
    // Once the page reads the body, whatever arrived goes out at once: holding a short piece back
    // until a full one gathers would stall a slow or streaming response.
    if (channel_) {
      flush_locked();
      return true;
    }
    cv_.wait(lock, [&] { return cancelled_ || channel_ || unread_.size() < kUnreadLimit; });
    if (cancelled_) return false;
    if (channel_) flush_locked();
    return true;
  }

  // Sends everything buffered, in pieces of at most kPieceSize.
  void flush_locked() {
    if (!channel_) return;
    std::size_t at = 0;
    while (at < unread_.size()) {
      auto n = std::min(kPieceSize, unread_.size() - at);
      channel_->send(json{{"data", base64_encode(std::string_view(unread_).substr(at, n))}});
      at += n;
    }
    unread_.clear();
  }

  void perform() {
    netutils::Request request{cfg_.method, cfg_.url, cfg_.headers, cfg_.body};
    netutils::Handlers handlers;
    handlers.next_hop = [this](const netutils::Redirect& r) { return judge_redirect(cfg_, r); };
    handlers.on_head = [this](const netutils::ResponseHead& head) {
      publish_head(head);
      return true;
    };
    handlers.on_body = [this](std::string_view bytes) { return body_bytes(bytes); };
    handlers.stop = [this] {
      std::lock_guard lock(mu_);
      return cancelled_;
    };
    auto outcome = netutils::perform(request, handlers);
    finish(outcome.error);
  }

 public:
  // Ends the transfer: with the whole body ("") or with `failure`. Answers whoever waits.
  void finish(const std::string& failure) {
    std::vector<std::function<void(vellora::Result<Head>)>> waiters;
    Reply body_reply;
    std::string err;
    {
      std::lock_guard lock(mu_);
      if (done_) return;
      if (!failure.empty()) {
        err = cancelled_ ? std::string(kCancelled) : failure;
        error_ = err;
        unread_.clear();
      } else {
        flush_locked();
        if (channel_) channel_->send(json{{"end", true}});
      }
      done_ = true;
      waiters.swap(head_waiters_);
      body_reply = std::move(body_reply_);
    }
    cv_.notify_all();
    for (auto& w : waiters) w(vellora::Err(err));
    if (body_reply) {
      if (err.empty()) body_reply(json(nullptr));
      else body_reply(vellora::Err(err));
    }
  }

 private:
  RequestConfig cfg_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false, done_ = false, head_ready_ = false;
  Head head_;
  std::string error_;
  std::string unread_;
  std::shared_ptr<Channel> channel_;
  std::vector<std::function<void(vellora::Result<Head>)>> head_waiters_;
  Reply body_reply_;
};

// The page holds two handles on one transfer: the request (fetch's rid) and the response body
// (fetch_send's rid). Either one's release stops the transfer.
struct TransferHandle : Resource {
  explicit TransferHandle(std::shared_ptr<Transfer> t) : transfer(std::move(t)) {}
  void close() override { transfer->cancel(); }
  std::shared_ptr<Transfer> transfer;
};
struct RequestHandle : TransferHandle {
  using TransferHandle::TransferHandle;
};
struct BodyHandle : TransferHandle {
  using TransferHandle::TransferHandle;
  // Letting go of the body lets go of the request too: nothing more can be asked of it.
  void close() override {
    TransferHandle::close();
    resources().take(request_rid);
  }
  std::uint64_t request_rid = 0;
};

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// "data:[<media type>][;base64],<data>", answered without a request.
vellora::Result<std::pair<std::string, std::string>> decode_data_url(std::string_view url) {
  auto rest = url.substr(5);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return vellora::Err("invalid data url: missing comma");
  std::string meta(rest.substr(0, comma));
  auto payload = percent_decode(rest.substr(comma + 1));
  bool b64 = false;
  if (meta.size() >= 7) {
    std::string tail = meta.substr(meta.size() - 7);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ";base64") {
      b64 = true;
      meta.resize(meta.size() - 7);
    }
  }
  if (b64) {
    std::string compact;
    for (char c : payload)
      if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
    auto bytes = base64_decode(compact);
    if (!bytes) return vellora::Err("invalid data url: the base64 payload does not decode");
    payload = std::move(*bytes);
  }
  if (meta.empty() || meta.front() == ';') meta = "text/plain" + (meta.empty() ? std::string(";charset=US-ASCII") : meta);
  return std::pair{meta, payload};
}

bool valid_header_text(std::string_view s, bool name) {
  if (name && s.empty()) return false;
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == 0) return false;
    if (name && (c <= ' ' || c == ':' || c >= 0x7f)) return false;
  }
  return true;
}

vellora::Result<RequestConfig> read_config(const json& args) {
  if (!args.is_object() || !args.contains("clientConfig") || !args["clientConfig"].is_object())
    return vellora::Err(invalid_arg("fetch", "clientConfig"));
  const auto& c = args["clientConfig"];
  RequestConfig cfg;
  auto method = arg_string(c, "method");
  cfg.method = method ? *method : "GET";
  for (auto& ch : cfg.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (cfg.method.empty() || !valid_header_text(cfg.method, true)) return vellora::Err("invalid HTTP method");
  auto url = arg_string(c, "url");
  if (!url) return vellora::Err(invalid_arg("fetch", "clientConfig.url"));
  cfg.url = *url;
  if (c.contains("headers") && !c["headers"].is_null()) {
    if (!c["headers"].is_array()) return vellora::Err(invalid_arg("fetch", "clientConfig.headers"));
    for (const auto& h : c["headers"]) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return vellora::Err(invalid_arg("fetch", "clientConfig.headers"));
      auto name = h[0].get<std::string>(), value = h[1].get<std::string>();
      if (!valid_header_text(name, true)) return vellora::Err("invalid HTTP header name");
      if (!valid_header_text(value, false)) return vellora::Err("invalid HTTP header value");
      cfg.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (c.contains("data") && !c["data"].is_null()) {
    if (!c["data"].is_string()) return vellora::Err(invalid_arg("fetch", "clientConfig.data"));
    auto bytes = base64_decode(c["data"].get<std::string>());
    if (!bytes) return vellora::Err(invalid_arg("fetch", "clientConfig.data"));
    cfg.body = std::move(*bytes);
  }
  return cfg;
}

json head_json(const Head& h, std::uint64_t body_rid) {
  return json{{"status", h.status},   {"statusText", h.status_text}, {"url", h.url},
              {"headers", h.headers}, {"rid", body_rid}};
}

void fetch(const manifest::AccessControl& acl, InvokeContext& ctx, const json& args, Reply reply) {
  auto cfg = read_config(args);
  if (!cfg) return reply(vellora::Err(cfg.error()));
  // The scope decides before anything leaves the machine.
  if (auto ok = manifest::check_http_scope(acl, ctx.grants, cfg->url); !ok) return reply(vellora::Err(ok.error()));
  auto parsed = manifest::parse_url(cfg->url);
  if (!parsed) return reply(vellora::Err(parsed.error()));
  cfg->acl = &acl;
  cfg->grants = ctx.grants;
  // libcurl reads the page's text its own way: "http://127.0.0.1:53259\@other.host/" is a path
  // on the loopback address to the scope and a user name at other.host to libcurl. It therefore
  // gets the parsed address, serialised, whose host and port are the ones the scope tested.
  if (parsed->scheme != "data") cfg->url = parsed->serialize();

  auto transfer = std::make_shared<Transfer>(*cfg);
  if (parsed->scheme == "data") {
    auto data = decode_data_url(cfg->url);
    if (!data) return reply(vellora::Err(data.error()));
    Head head;
    head.status = 200;
    head.status_text = "OK";
    head.url = cfg->url;
    head.headers.push_back(json::array({"content-type", data->first}));
    transfer->finish_local(std::move(head), cfg->method == "HEAD" ? std::string() : std::move(data->second));
  } else {
    transfer->start();
  }
  reply(json(resources().add(std::make_shared<RequestHandle>(transfer))));
}

void fetch_send(InvokeContext&, const json& args, Reply reply) {
  auto rid = arg_u64(args, "rid");
  if (!rid) return reply(vellora::Err(invalid_arg("fetch_send", "rid")));
  auto req = resources().get_as<RequestHandle>(*rid);
  if (!req) return reply(vellora::Err("invalid request id " + std::to_string(*rid)));
  auto transfer = req->transfer;
  auto request_rid = *rid;
  transfer->on_head([transfer, request_rid, reply](vellora::Result<Head> head) {
    if (!head) {
      resources().take(request_rid);
      return reply(vellora::Err(head.error()));
    }
    auto body = std::make_shared<BodyHandle>(transfer);
    body->request_rid = request_rid;
    // No body follows such an answer, so the page never reads one: the request is spent now.
    if (transfer->bodiless(*head)) resources().take(request_rid);
    reply(head_json(*head, resources().add(body)));
  });
}

void fetch_read_body(InvokeContext& ctx, const json& args, Reply reply) {
  auto rid = arg_u64(args, "rid");
  if (!rid) return reply(vellora::Err(invalid_arg("fetch_read_body", "rid")));
  auto body = resources().get_as<BodyHandle>(*rid);
  if (!body) return reply(vellora::Err("invalid response id " + std::to_string(*rid)));
  std::shared_ptr<Channel> channel;
  if (ctx.channel && args.contains("streamChannel")) channel = ctx.channel(args["streamChannel"]);
  if (!channel) return reply(vellora::Err(invalid_arg("fetch_read_body", "streamChannel")));
  auto body_rid = *rid, request_rid = body->request_rid;
  body->transfer->read_body(std::move(channel), [body_rid, request_rid, reply](vellora::Result<json> r) {
    // The whole body has gone out (or the transfer failed): both handles are spent.
    resources().take(body_rid);
    resources().take(request_rid);
    reply(std::move(r));
  });
}

void fetch_cancel(InvokeContext&, const json& args, Reply reply) {
  auto rid = arg_u64(args, "rid");
  if (!rid) return reply(vellora::Err(invalid_arg("fetch_cancel", "rid")));
  auto handle = resources().get_as<TransferHandle>(*rid);
  if (!handle) return reply(vellora::Err("invalid request id " + std::to_string(*rid)));
  handle->transfer->cancel();
  reply(json(nullptr));
}

}  // namespace

ServiceHandler make_http_service(const manifest::AccessControl* acl) {
  return [acl](InvokeContext& ctx, std::string_view command, const json& args, Reply reply) {
    if (command == "fetch") {
      const manifest::AccessControl* use = acl;
      if (!use && ctx.app) use = &ctx.app->manifest().access_control;
      if (!use) return reply(vellora::Err("url not allowed on the configured scope: no scope"));
      return fetch(*use, ctx, args, std::move(reply));
    }
    if (command == "fetch_send") return fetch_send(ctx, args, std::move(reply));
    if (command == "fetch_read_body") return fetch_read_body(ctx, args, std::move(reply));
    if (command == "fetch_cancel") return fetch_cancel(ctx, args, std::move(reply));
    reply(vellora::Err(not_supported("http", command)));
  };
}

}  // namespace vellora_launcher::shell::services
