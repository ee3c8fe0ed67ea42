/*
 * Builds the script that gives a page its side of the command channel. The script installs one
 * internals object per document, keeps the page's callbacks under rising numbers, and posts each
 * invoke to the native handler, whose reply settles the returned promise. The window's label and
 * the page settings are filled into two placeholders, so the text is made for each window.
 */
#include "shell/gtk/internals_script.hpp"

#include <nlohmann/json.hpp>

#include "manifest/page_settings.hpp"

namespace vellora_launcher::shell {

namespace {

// Kept as plain ES5-style code: it runs before any page script and must not depend on them.
constexpr std::string_view kScript = R"JS((function () {
  if (window.__VELLORA_INTERNALS__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellora;
  var callbacks = new Map();
  var nextId = 1;
  function errorText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }
  var internals = {
    metadata: { currentWindow: { label: __LABEL__ }, pageSettings: __PAGE_SETTINGS__ },
    transformCallback: function (fn, once) {
      var id = nextId++;
      callbacks.set(id, { fn: fn, once: !!once });
      return id;
    },
    unregisterCallback: function (id) {
      callbacks.delete(id);
    },
    runCallback: function (id, payload) {
      var entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(payload);
    },
    channelReady: function (id) {},
    invoke: function (cmd, args) {
      if (!handler) return Promise.reject('The Vellora shell is not available in this page');
      var message = { cmd: cmd, args: args === undefined ? {} : args };
      // WebKit rejects with an Error around our text; callers get the text itself.
      return handler.postMessage(message).then(null, function (reason) {
        return Promise.reject(errorText(reason));
      });
    }
  };
  Object.defineProperty(window, '__VELLORA_INTERNALS__', { value: internals, writable: false, configurable: false });
})();
)JS";

}  // namespace

// The label goes in as JSON, which brings its own quotes and escapes: main turns into "main", and
// a quote inside a label cannot end the string.
std::string internals_script(std::string_view window_label) {
  std::string script(kScript);
  auto label = nlohmann::ordered_json(std::string(window_label)).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  auto pos = script.find("__LABEL__");
  // 9 is the length of "__LABEL__", as 17 below is that of "__PAGE_SETTINGS__"; renaming a
  // placeholder means changing its count too. If one were absent from the script, pos would be
  // npos and replace would throw.
  script.replace(pos, 9, label);
  // JSON is a JavaScript expression; U+2028 and U+2029 are fine in string literals since ES2019.
  auto settings = manifest::page_settings().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Searched for after the first replacement, since the inserted label has shifted the text behind
  // it.
  pos = script.find("__PAGE_SETTINGS__");
  script.replace(pos, 17, settings);
  return script;
}

}  // namespace vellora_launcher::shell
