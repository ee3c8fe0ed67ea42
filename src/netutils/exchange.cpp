#include "netutils/exchange.hpp"

#include <cctype>
#include <cstdlib>

#include "netutils/curl_setup.hpp"

namespace vellora_launcher::netutils {

namespace {

bool is_followed(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  std::string out;
  if (curl_url_get(u, part, &text, flags) == CURLUE_OK && text) out = text;
  curl_free(text);
  return out;
}

// `ref` read against `base`, as libcurl itself would read a Location header.
std::string resolve(const std::string& base, const std::string& ref) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, ref.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK)
    out = url_part(u, CURLUPART_URL);
  curl_url_cleanup(u);
  return out;
}

// The request as it goes to one hop; each redirect may change its method, body and headers.
struct Hop {
  std::string method;
  std::optional<std::string> body;
  std::string url;
};

void set_method(CURL* curl, const Hop& hop) {
  // Back to a plain GET first: options of the previous hop must not carry over.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  const auto& m = hop.method;
  if (m == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (m == "POST" && hop.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
  } else if (m != "GET" || hop.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (hop.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
    }
  }
}

// What the callbacks of one exchange share. Transfer thread only.
struct State {
  const Handlers* handlers = nullptr;
  CURL* curl = nullptr;
  Hop hop;
  int redirects = 0;

  // The answer whose head is being read.
  ResponseHead pending;
  std::optional<std::string> location;
  // Set at the end of a head: this answer is a redirect to follow, to `next`.
  bool redirecting = false;
  std::string next;
  bool head_seen = false;
  std::string refusal;  // why the exchange stopped at a redirect

  void start_hop() {
    pending = ResponseHead{};
    location.reset();
    redirecting = false;
    next.clear();
  }

  bool deliver_head() {
    if (head_seen) return true;
    head_seen = true;
    pending.url = hop.url;
    if (pending.status_text.empty()) pending.status_text = canonical_reason(pending.status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) pending.length = static_cast<std::uint64_t>(length);
    return !handlers->on_head || handlers->on_head(pending);
  }

  // A redirect's head has ended: decides, before anything goes to the next address, whether and
  // where the exchange goes on.
  bool judge_redirect() {
    if (redirects >= kMaxRedirects) {
      refusal = "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed";
      return false;
    }
    Redirect r{pending.status, hop.url, *location, resolve(hop.url, *location)};
    vellora::Result<std::string> target = vellora::Err("the redirect address is not valid: " + *location);
    if (handlers->next_hop) target = handlers->next_hop(r);
    else if (!r.resolved.empty()) target = r.resolved;
    if (!target) {
      refusal = target.error();
      return false;
    }
    redirecting = true;
    next = *target;
    return true;
  }

  bool header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new answer: an interim one (100 Continue) or the final one of this hop.
      pending = ResponseHead{};
      location.reset();
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        auto rest = line.substr(sp + 1);
        auto sp2 = rest.find(' ');
        pending.status = std::strtol(std::string(rest.substr(0, sp2)).c_str(), nullptr, 10);
        if (sp2 != std::string_view::npos) pending.status_text = std::string(rest.substr(sp2 + 1));
      }
      return true;
    }
    if (line.empty()) {
      if (pending.status < 200) return true;  // interim answers are not the reply
      if (is_followed(pending.status) && location && !location->empty() && !head_seen) return judge_redirect();
      return deliver_head();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string name(line.substr(0, colon));
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!location && lower(name) == "location") location = std::string(value);
    pending.headers.emplace_back(std::move(name), std::string(value));
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    return static_cast<State*>(user)->header_line(std::string_view(data, size * n)) ? size * n : 0;
  }

  static size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    if (s->redirecting) return size * n;  // a redirect's own body is nobody's
    if (!s->deliver_head()) return 0;
    if (s->handlers->on_body && !s->handlers->on_body(std::string_view(data, size * n))) return 0;
    return size * n;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<State*>(user);
    return s->handlers->stop && s->handlers->stop() ? 1 : 0;
  }
};

}  // namespace

std::string origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return "";
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK)
    out = lower(url_part(u, CURLUPART_SCHEME)) + "://" + lower(url_part(u, CURLUPART_HOST)) + ":" +
          url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  curl_url_cleanup(u);
  return out;
}

Outcome perform(const Request& request, const Handlers& handlers) {
  curl_global_once();
  Outcome out;
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.code = CURLE_FAILED_INIT;
    out.error = curl_easy_strerror(out.code);
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());

  State st;
  st.handlers = &handlers;
  st.curl = curl;
  st.hop = Hop{request.method, request.body, request.url};
  apply_curl_defaults(curl);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &State::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &State::on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &State::on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
  if (handlers.configure) handlers.configure(curl);

  const std::string first_origin = origin_of(request.url);
  bool own_headers = true;
  CURLcode rc = CURLE_OK;
  for (;;) {
    st.start_hop();
    errbuf[0] = 0;
    curl_easy_setopt(curl, CURLOPT_URL, st.hop.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, own_headers ? headers : nullptr);
    set_method(curl, st.hop);
    rc = curl_easy_perform(curl);
    if (rc != CURLE_OK || !st.redirecting) break;

    // The next hop, already judged when the redirect's head ended.
    const long status = st.pending.status;
    if (((status == 301 || status == 302) && st.hop.method == "POST") ||
        (status == 303 && st.hop.method != "GET" && st.hop.method != "HEAD")) {
      st.hop.method = "GET";
      st.hop.body.reset();
    }
    st.hop.url = st.next;
    st.redirects++;
    // Once a redirect has left the first origin, the caller's headers (tokens among them) are
    // not sent again, not even when a later hop comes back.
    if (origin_of(st.hop.url) != first_origin) own_headers = false;
  }

  out.code = rc;
  if (!st.refusal.empty()) out.error = st.refusal;
  else if (rc != CURLE_OK) out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  else if (!st.head_seen && !st.deliver_head()) {
    // A complete answer whose head never ended (HTTP/0.9 style); its caller refused it.
    out.code = CURLE_WRITE_ERROR;
    out.error = curl_easy_strerror(out.code);
  }
  out.head_seen = st.head_seen;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return out;
}

}  // namespace vellora_launcher::netutils
