// The pages' HTTP bridge against a real local HTTPS server whose CA only this process trusts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "logging/log_output.hpp"
#include "manifest/access_control.hpp"
#include "shell/services/common.hpp"
#include "shell/services/http_service.hpp"
#include "shell/services/resources.hpp"
#include "support.hpp"
#include "support/local_http_server.hpp"
#include "support/silent_listener.hpp"

using namespace svc_test;
namespace services = vellora_launcher::shell::services;
namespace manifest = vellora_launcher::manifest;

namespace {

using vellora_launcher::shell::InvokeContext;

// A loopback port that was free a moment ago and has no listener now.
int unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// The two headers the pages' signed requests carry, as the server saw them.
void echo_headers(const httplib::Request& req, httplib::Response& res) {
  auto seen = [&](const char* name) { return req.has_header(name) ? req.get_header_value(name) : "<none>"; };
  res.set_content(seen("Authorization") + "|" + seen("x-amz-security-token"), "text/plain");
}

using vl_test::query_escape;

class svc_HttpBridge : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VELLORA_TEST_BUILD
    GTEST_SKIP() << "only test builds (VELLORA_TEST_BUILD) can trust the test CA";
#endif
    ca = std::make_unique<TestCa>(dir.path);
    ca->trust();
    server = std::make_unique<HttpsServer>(*ca);
    auto& s = server->server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content("hello", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop"); });
    // /chain/<n>: n redirects, each to a relative address, then /hello.
    s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n > 1 ? std::to_string(n - 1) : "/hello");
    });
    s.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 307); });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/reset", [](const httplib::Request&, httplib::Response& res) { res.status = 205; });
    s.Get("/unchanged", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
    s.Get("/forbidden", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("no", "text/plain");
    });
    s.Get(R"(.*/who)", [](const httplib::Request&, httplib::Response& res) { res.set_content("A", "text/plain"); });
    s.Get("/headers", echo_headers);
    // /to?u=<address>&code=<status>: a redirect to anywhere, for any method.
    auto to = [](const httplib::Request& req, httplib::Response& res) {
      int code = req.has_param("code") ? std::stoi(req.get_param_value("code")) : 302;
      res.set_redirect(req.get_param_value("u"), code);
    };
    s.Get("/to", to);
    s.Post("/to", to);
    s.Put("/to", to);
    auto method = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.body, "text/plain");
    };
    s.Get("/method", method);
    s.Post("/method", method);
    s.Put("/method", method);
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("Authorization") + "|" + req.body, "application/octet-stream");
    });
    s.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(big, "application/octet-stream");
    });
    s.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= big.size()) {
          sink.done();
          return true;
        }
        auto n = std::min<size_t>(70000, big.size() - offset);
        return sink.write(big.data() + offset, n);
      });
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        std::unique_lock lock(stall_mu);
        if (offset == 0) {
          // The first piece comes only once the page reads the body, so it must go out on its
          // own rather than wait for more.
          stall_cv.wait(lock, [this] { return reading_body || release_stall; });
          return sink.write("first", 5);
        }
        // Holds the response open until the test ends; the client must not need the rest.
        stall_cv.wait(lock, [this] { return release_stall; });
        sink.done();
        return true;
      });
    });
    server->start();
    acl = manifest::build_access_control();
    http = services::make_http_service(&acl);
  }

  void TearDown() override {
    {
      std::lock_guard lock(stall_mu);
      release_stall = true;
    }
    stall_cv.notify_all();
    server.reset();
  }

  // A call context as the capability check leaves it for the given http command.
  InvokeContext ctx_for(const std::string& command, std::shared_ptr<RecordingChannel> ch = nullptr) {
    auto ctx = context(std::move(ch));
    auto it = acl.granted_commands.find("plugin:http|" + command);
    if (it != acl.granted_commands.end()) ctx.grants = it->second;
    return ctx;
  }

  vellora::Result<json> fetch(const std::string& url, std::string method = "GET", json headers = json::array(),
                              json data = nullptr) {
    auto ctx = ctx_for("fetch");
    return call(http, ctx, "fetch",
                {{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers}, {"data", data}}}});
  }

  vellora::Result<json> send(std::uint64_t rid) {
    auto ctx = ctx_for("fetch_send");
    return call(http, ctx, "fetch_send", {{"rid", rid}});
  }

  // fetch, fetch_send and fetch_read_body in a row, as the page's fetch() does.
  struct Whole {
    json head;
    std::string body;
  };
  Whole get(const std::string& url, std::string method = "GET", json headers = json::array(), json data = nullptr) {
    Whole w;
    auto rid = fetch(url, method, headers, data);
    EXPECT_TRUE(rid.ok()) << (rid.ok() ? "" : rid.error());
    if (!rid.ok()) return w;
    auto head = send(rid->get<std::uint64_t>());
    EXPECT_TRUE(head.ok()) << (head.ok() ? "" : head.error());
    if (!head.ok()) return w;
    w.head = *head;
    auto ch = std::make_shared<RecordingChannel>();
    auto ctx = ctx_for("fetch_read_body", ch);
    auto done = call(http, ctx, "fetch_read_body", {{"rid", head->at("rid")}, {"streamChannel", {{"__channel__", 7}}}});
    EXPECT_TRUE(done.ok()) << (done.ok() ? "" : done.error());
    if (done.ok()) {
      EXPECT_TRUE(done->is_null());
    }
    w.body = body_of(ch->messages());
    return w;
  }

  // fetch, fetch_send and fetch_read_body of /stall, until its first piece has arrived; the read's
  // reply comes in `finished`. The server then holds the rest back until the test ends.
  void read_stalling_body(std::uint64_t& rid, std::shared_ptr<RecordingChannel>& ch,
                          std::future<vellora::Result<json>>& finished) {
    auto request = fetch(server->url("/stall"));
    ASSERT_TRUE(request.ok());
    rid = request->get<std::uint64_t>();
    auto head = send(rid);
    ASSERT_TRUE(head.ok()) << head.error();
    ch = std::make_shared<RecordingChannel>();
    auto ctx = ctx_for("fetch_read_body", ch);
    // Shared with the reply, which may outlive the test body when an assertion fails.
    auto done = std::make_shared<std::promise<vellora::Result<json>>>();
    finished = done->get_future();
    http(ctx, "fetch_read_body", {{"rid", (*head)["rid"]}, {"streamChannel", {{"__channel__", 1}}}},
         [done](vellora::Result<json> r) { done->set_value(std::move(r)); });
    {
      std::lock_guard lock(stall_mu);
      reading_body = true;
    }
    stall_cv.notify_all();
    ASSERT_TRUE(ch->wait_for([](auto& m) { return !m.empty(); }));
  }

  // An address on the main server that redirects to `target` with `code`.
  std::string redirect_to(const std::string& target, int code = 302) {
    return server->url("/to?u=" + query_escape(target) + "&code=" + std::to_string(code));
  }

  static std::string header(const json& head, const std::string& name) {
    for (const auto& h : head.at("headers")) {
      auto n = h[0].get<std::string>();
      std::transform(n.begin(), n.end(), n.begin(), ::tolower);
      if (n == name) return h[1].get<std::string>();
    }
    return "<absent>";
  }

  TempDir dir;
  std::unique_ptr<TestCa> ca;
  std::unique_ptr<HttpsServer> server;
  manifest::AccessControl acl;
  vellora_launcher::shell::ServiceHandler http;
  std::string big = [] {
    std::string s(5 * 1024 * 1024 + 123, '\0');
    std::mt19937 rng(7);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }();
  std::mutex stall_mu;
  std::condition_variable stall_cv;
  bool release_stall = false;
  bool reading_body = false;
};

TEST_F(svc_HttpBridge, AnswersWithStatusHeadersAndBody) {
  auto w = get(server->url("/hello"));
  EXPECT_EQ(w.head["status"], 200);
  EXPECT_EQ(w.head["statusText"], "OK");
  EXPECT_EQ(w.head["url"], server->url("/hello"));
  EXPECT_EQ(header(w.head, "x-answer"), "42");
  EXPECT_EQ(w.body, "hello");
}

TEST_F(svc_HttpBridge, ScopeDecidesBeforeAnythingIsSent) {
  // The server logs a request after its reply has gone out, so the test may be over by then: what
  // the logger writes to is shared with it rather than left on this stack.
  auto hits = std::make_shared<std::atomic<int>>(0);
  server->server().set_logger([hits](const httplib::Request&, const httplib::Response&) { ++*hits; });
  const std::string plain = "http://127.0.0.1:" + std::to_string(server->port()) + "/hello";
  struct Case {
    std::string url, error;
  } cases[] = {
      {plain, "url not allowed on the configured scope: " + plain},
      {"http://localhost:53259/", "url not allowed on the configured scope: http://localhost:53259/"},
      {"ws://127.0.0.1:" + std::to_string(server->port()) + "/", "scheme ws not supported"},
      {"file:///etc/passwd", "scheme file not supported"},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(hits->load(), 0);
  // Inside the scope: any https address.
  EXPECT_TRUE(fetch(server->url("/hello?q=1#f")).ok());
}

// The host that is contacted is the one the scope judged. To libcurl's own reading of this text
// the part before "\@" is a user name and the host is the denied one; to the scope it is a path
// on the loopback server.
TEST_F(svc_HttpBridge, TheScopesHostIsTheOneContacted) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> paths;
  };
  auto seen = std::make_shared<Seen>();  // outlives the test: the server logs after its reply
  server->server().set_logger([seen](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(seen->mu);
    seen->paths.push_back(req.path);
  });
  const std::string base = "https://127.0.0.1:" + std::to_string(server->port());
  auto w = get(base + "\\@blocked.vellora.invalid/hello");
  EXPECT_EQ(w.head["url"], base + "/@blocked.vellora.invalid/hello");
  const auto logged = [&] {
    std::lock_guard lock(seen->mu);
    return !seen->paths.empty();
  };
  for (int i = 0; i < 1000 && !logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(seen->mu);
  EXPECT_EQ(seen->paths, std::vector<std::string>{"/@blocked.vellora.invalid/hello"});
}

TEST_F(svc_HttpBridge, StreamsSeveralMegabytesIntact) {
  for (auto path : {"/big", "/chunked"}) {
    auto w = get(server->url(path));
    EXPECT_EQ(w.head["status"], 200) << path;
    EXPECT_TRUE(w.body == big) << path << ": " << w.body.size() << " bytes of " << big.size();
  }
}

TEST_F(svc_HttpBridge, FollowsRedirectsAndReportsTheFinalAddress) {
  auto w = get(server->url("/redirect"));
  EXPECT_EQ(w.head["status"], 200);
  EXPECT_EQ(w.head["url"], server->url("/hello"));
  EXPECT_EQ(w.body, "hello");
  // Ten redirects are followed, an eleventh is not.
  EXPECT_EQ(get(server->url("/chain/10")).body, "hello");
  auto rid = fetch(server->url("/chain/11"));
  ASSERT_TRUE(rid.ok());
  auto head = send(rid->get<std::uint64_t>());
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "Maximum (10) redirects followed");
}

TEST_F(svc_HttpBridge, SendsMethodHeadersAndBodyBytes) {
  std::string bytes("a\0b\xff", 4);
  auto w = get(server->url("/echo"), "POST", json::array({json::array({"Authorization", "Bearer abc"})}),
               services::base64_encode(bytes));
  EXPECT_EQ(w.head["status"], 201);
  EXPECT_EQ(w.head["statusText"], "Created");
  EXPECT_EQ(w.body, "Bearer abc|" + bytes);
}

TEST_F(svc_HttpBridge, NoContentAnswersWithoutBody) {
  auto rid = fetch(server->url("/empty"));
  ASSERT_TRUE(rid.ok());
  auto head = send(rid->get<std::uint64_t>());
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ((*head)["status"], 204);
  EXPECT_EQ((*head)["statusText"], "No Content");
  EXPECT_TRUE(services::resources().close((*head)["rid"].get<std::uint64_t>()));
}

TEST_F(svc_HttpBridge, DataAddressIsAnsweredFromItself) {
  auto w = get("data:text/plain;base64,aGk=");
  EXPECT_EQ(w.head["status"], 200);
  EXPECT_EQ(header(w.head, "content-type"), "text/plain");
  EXPECT_EQ(w.body, "hi");
}

TEST_F(svc_HttpBridge, ErrorTextsAreLibcurlsOwn) {
  // Nothing listens on this port once the probe server is gone.
  int closed_port = unused_port();
  auto rid = fetch("https://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_TRUE(rid.ok());
  auto head = send(rid->get<std::uint64_t>());
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().rfind("Failed to connect to 127.0.0.1 port " + std::to_string(closed_port), 0), 0u)
      << head.error();

  // A server whose certificate no trusted authority signed: TLS verification is on.
  TestCa stranger(dir.path, "stranger");
  HttpsServer other(stranger);
  other.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  other.start();
  rid = fetch(other.url("/"));
  ASSERT_TRUE(rid.ok());
  head = send(rid->get<std::uint64_t>());
  ASSERT_FALSE(head.ok());
  EXPECT_NE(head.error().find("SSL certificate problem"), std::string::npos) << head.error();
}

// The page gives no time-out of its own, so a response whose body stops coming ends once no byte
// has arrived for the stall bound (a minute; lowered here so the test takes seconds): the page's
// read is answered with the error, while the server still holds the response open.
TEST_F(svc_HttpBridge, AResponseThatStallsEnds) {
  ScopedEnv bound("VELLORA_TEST_STALL_SECONDS", "3");
  std::uint64_t rid = 0;
  std::shared_ptr<RecordingChannel> ch;
  std::future<vellora::Result<json>> finished;
  ASSERT_NO_FATAL_FAILURE(read_stalling_body(rid, ch, finished));
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(90)), std::future_status::ready)
      << "the stalled response never ended";
  auto result = finished.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("Operation too slow", 0), 0u) << result.error();
  std::lock_guard lock(stall_mu);
  EXPECT_FALSE(release_stall) << "the server ended the response itself";
}

// Nor does the page's fetch wait for a server that accepts the connection and never answers,
// over http (no answer to the request) or https (no answer to the TLS handshake): the reply to
// fetch_send is the error once the same bound has passed, while the listener still holds on.
TEST_F(svc_HttpBridge, AServerThatNeverAnswersEnds) {
  ScopedEnv bound("VELLORA_TEST_STALL_SECONDS", "3");
  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    vl_test::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    // Plain http is in the pages' scope for one loopback port only: this listener's too, here.
    if (scheme == "http")
      for (auto& [id, record] : acl.scope_records) record.allow.push_back({{"url", silent.url("http", "")}});
    auto rid = fetch(silent.url(scheme, "/slow"));
    ASSERT_TRUE(rid.ok()) << rid.error();
    auto head = send(rid->get<std::uint64_t>());
    const bool listener_still_silent = !silent.gave_up();
    ASSERT_FALSE(head.ok());
    EXPECT_GE(silent.accepted(), 1) << head.error();
    EXPECT_TRUE(listener_still_silent) << "the request ended only when the listener let go: " << head.error();
  }
}

TEST_F(svc_HttpBridge, CancelStopsAStreamingBody) {
  std::uint64_t rid = 0;
  std::shared_ptr<RecordingChannel> ch;
  std::future<vellora::Result<json>> finished;
  ASSERT_NO_FATAL_FAILURE(read_stalling_body(rid, ch, finished));
  EXPECT_EQ(services::base64_decode(ch->messages()[0]["data"].get<std::string>()), "first");

  auto cctx = ctx_for("fetch_cancel");
  auto cancelled = call(http, cctx, "fetch_cancel", {{"rid", rid}});
  ASSERT_TRUE(cancelled.ok());
  auto result = finished.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Request cancelled");
}

TEST_F(svc_HttpBridge, TokenHeadersNeverReachTheLog) {
  TempDir logs;
  ASSERT_TRUE(vellora_launcher::logging::install(logs.path).ok());
  const std::string token = "Bearer eyJ-secret-token-4711";
  auto w = get(server->url("/echo"), "POST",
               json::array({json::array({"Authorization", token}), json::array({"x-amz-security-token", token})}),
               services::base64_encode("x"));
  EXPECT_EQ(w.body, token + "|x");
  // A failing request with the same headers.
  auto rid = fetch("https://127.0.0.1:" + std::to_string(unused_port()) + "/", "GET", json::array({json::array({"Authorization", token})}));
  ASSERT_TRUE(rid.ok());
  auto head = send(rid->get<std::uint64_t>());
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().find("eyJ"), std::string::npos);
  ASSERT_TRUE(vellora_launcher::logging::drain(std::chrono::seconds(10)));
  for (auto& entry : fs::directory_iterator(logs.path))
    EXPECT_EQ(read_file(entry.path()).find("secret-token"), std::string::npos) << entry.path();
}


TEST_F(svc_HttpBridge, EveryRedirectIsTestedAgainstTheScopeBeforeItIsRequested) {
  // A plain-http server on loopback: outside the scope, so it must never see a request.
  vl_test::LocalHttpServer plain;
  std::atomic<int> plain_hits{0};
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    plain_hits++;
    res.set_content("leaked", "text/plain");
  });
  const int plain_port = plain.start();

  const std::string outside = "http://127.0.0.1:" + std::to_string(plain_port) + "/x";
  const std::string denied = "https://blocked.vellora.invalid/x";
  struct Case {
    std::string url, error;
  } cases[] = {
      {redirect_to(outside), "url not allowed on the configured scope: " + outside},
      {redirect_to(denied, 307), "url not allowed on the configured scope: " + denied},
      // The refused hop comes after an allowed one.
      {redirect_to(redirect_to(denied, 301)), "url not allowed on the configured scope: " + denied},
  };
  for (const auto& c : cases) {
    auto rid = fetch(c.url, "GET", json::array({json::array({"x-amz-security-token", "tok"})}));
    ASSERT_TRUE(rid.ok()) << c.url;
    auto head = send(rid->get<std::uint64_t>());
    EXPECT_FALSE(head.ok()) << c.url;
    if (!head.ok()) {
      EXPECT_EQ(head.error(), c.error);
    }
  }
  EXPECT_EQ(plain_hits.load(), 0);
}

TEST_F(svc_HttpBridge, ThePagesHeadersStayWithTheOriginalHost) {
  HttpsServer other(*ca);
  other.server().Get("/headers", echo_headers);
  other.server().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("u"));
  });
  other.start();
  const auto other_port = std::to_string(other.port());
  const json headers = json::array({json::array({"Authorization", "Bearer t"}), json::array({"x-amz-security-token", "tok"})});
  struct Case {
    std::string what, url, seen;
  } cases[] = {
      {"the same origin", redirect_to(server->url("/headers")), "Bearer t|tok"},
      {"another port", redirect_to(other.url("/headers")), "<none>|<none>"},
      {"another host name", redirect_to("https://localhost:" + other_port + "/headers"), "<none>|<none>"},
      {"away and back", redirect_to(other.url("/to?u=" + query_escape(server->url("/headers")))), "<none>|<none>"},
  };
  for (const auto& c : cases) {
    auto w = get(c.url, "GET", headers);
    EXPECT_EQ(w.head["status"], 200) << c.what;
    EXPECT_EQ(w.body, c.seen) << c.what;
  }
}

TEST_F(svc_HttpBridge, RedirectsChangeTheMethodAsBrowsersDo) {
  struct Case {
    std::string method;
    int code;
    std::string seen;
  } cases[] = {
      {"POST", 301, "GET|"}, {"POST", 302, "GET|"}, {"POST", 303, "GET|"},         {"PUT", 303, "GET|"},
      {"POST", 307, "POST|body"}, {"PUT", 308, "PUT|body"}, {"PUT", 302, "PUT|body"},
  };
  for (const auto& c : cases) {
    auto w = get(redirect_to(server->url("/method"), c.code), c.method, json::array(), services::base64_encode("body"));
    EXPECT_EQ(w.body, c.seen) << c.method << " " << c.code;
    EXPECT_EQ(w.head["url"], server->url("/method")) << c.method << " " << c.code;
  }
}

TEST_F(svc_HttpBridge, AReplyThroughAnHttpsProxyKeepsItsOwnHead) {
  ConnectProxy proxy;
  ScopedEnv https_proxy("https_proxy", proxy.url()), upper("HTTPS_PROXY", proxy.url());
  ScopedEnv no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt);
  auto denied = get(server->url("/forbidden"));
  EXPECT_EQ(denied.head["status"], 403);
  EXPECT_EQ(denied.head["statusText"], "Forbidden");
  EXPECT_EQ(denied.body, "no");
  auto fine = get(server->url("/hello"));
  EXPECT_EQ(fine.head["status"], 200);
  EXPECT_EQ(header(fine.head, "x-answer"), "42");
  EXPECT_EQ(header(fine.head, "proxy-agent"), "<absent>");
  EXPECT_EQ(fine.body, "hello");
  EXPECT_GE(proxy.tunnels(), 1) << "the requests went around the proxy";
}

TEST_F(svc_HttpBridge, TheHostContactedIsTheHostTheScopeTested) {
  // For web addresses a backslash reads as "/": the host ends before it, and what follows is path.
  HttpsServer other(*ca);
  other.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("B", "text/plain"); });
  other.start();
  const auto a = "127.0.0.1:" + std::to_string(server->port());
  const auto b = "127.0.0.1:" + std::to_string(other.port());
  struct Case {
    std::string url, final_url;
  } cases[] = {
      {"https://" + a + "\\@" + b + "/who", "https://" + a + "/@" + b + "/who"},
      {"https://" + a + "\\@blocked.vellora.invalid/who", "https://" + a + "/@blocked.vellora.invalid/who"},
      {"https://" + a + "\\who", "https://" + a + "/who"},
  };
  for (const auto& c : cases) {
    auto w = get(c.url);
    EXPECT_EQ(w.body, "A") << c.url;
    EXPECT_EQ(w.head["url"], c.final_url) << c.url;
  }
}

TEST_F(svc_HttpBridge, RepliesWithoutABodyGiveTheirHandlesBack) {
  const auto before = services::resources().size();
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {{"GET", "/empty", 204}, {"GET", "/reset", 205}, {"GET", "/unchanged", 304}, {"HEAD", "/hello", 200}};
  for (int round = 0; round < 25; round++) {
    for (const auto& c : cases) {
      auto rid = fetch(server->url(c.path), c.method);
      ASSERT_TRUE(rid.ok());
      auto head = send(rid->get<std::uint64_t>());
      ASSERT_TRUE(head.ok()) << head.error();
      EXPECT_EQ((*head)["status"], c.status);
      // What the page does with a response that has no body: it lets the body handle go.
      EXPECT_TRUE(services::resources().close((*head)["rid"].get<std::uint64_t>()));
    }
  }
  EXPECT_EQ(services::resources().size(), before);
}

}  // namespace
