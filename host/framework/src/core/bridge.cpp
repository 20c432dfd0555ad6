/*
 * Turns the text a page sends into a checked Request, and prepares the scripts that carry such
 * text between page and host. A call from the page's own world goes as a document event to the
 * relay, which adds the token and the frame's origin and posts it to the host's message handler;
 * the answer travels back the same way under the same numeric id. The token has to be made before
 * the set-up, because make_setup writes it into the relay's source. Parsing only checks shape;
 * comparing the token and judging the origin is left to the caller.
 */
#include "framework/bridge.hpp"

#include <sodium.h>

#include <stdexcept>

namespace fw::bridge {

// Works without exceptions: broken JSON comes back as a discarded value and is turned into an
// Error like the other refusals. The checks run in a fixed order, so a message with several faults
// reports the first one only.
Result<Request> parse(std::string_view message) {
  Json doc = Json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error{"malformed bridge message: not JSON"};
  if (!doc.is_object()) return Error{"malformed bridge message: not an object"};
  Request req;
  // Copies a member into out only if it exists and is text; otherwise out keeps its value and the
  // caller picks the error.
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("token", req.token)) return Error{"malformed bridge message: no token"};
  if (!text("origin", req.origin)) return Error{"malformed bridge message: no origin"};
  // An empty command is refused here, while an empty token or origin passes, since those are
  // judged later against the host's own values.
  if (!text("cmd", req.command) || req.command.empty()) return Error{"malformed bridge message: no command"};
  auto args = doc.find("args");
  // Absent and null arguments both become an empty object, so later code can call find on args
  // without testing its type first. A list or a number is refused.
  if (args == doc.end() || args->is_null()) {
    req.args = Json::object();
  } else if (args->is_object()) {
    req.args = *args;
  } else {
    return Error{"malformed bridge message: the arguments of " + req.command + " are not an object"};
  }
  return req;
}

std::string make_token() {
  // sodium_init gives 0 the first time and 1 when the library is already running, so repeated
  // calls are fine; only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  // Two hex digits for each byte and one closing zero: 24 bytes need 24 * 2 + 1 = 49 characters,
  // which gives a token of 48.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string refusal(std::string_view command) { return "command not allowed: " + std::string(command); }

namespace {

// window.__HOST__ in the page's own world. It sees no message handler: it talks to the relay
// through document events whose detail is JSON text, the only thing that crosses worlds.
constexpr const char* kMainWorld = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__HOST__')) return;
  var doc = document;
  var addListener = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var CE = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var P = Promise;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  addListener.call(doc, '__host_res', function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(new Error(m.error));
  });

  addListener.call(doc, '__host_evt', function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var set = listeners.get(m.event);
    if (!set) return;
    Array.from(set.values()).forEach(function (cb) {
      try { cb(m.payload); } catch (err) { setTimeout(function () { throw err; }); }
    });
  });

  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      var id = nextId++;
      var detail;
      try {
        detail = stringify({ id: id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (err) { reject(err); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new CE('__host_req', { detail: detail }));
    });
  }

  function listen(event, cb) {
    var name = String(event);
    var key = {};
    var set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    // In place before the host is told, so nothing sent right after registration is missed.
    set.set(key, cb);
    function drop() {
      var s = listeners.get(name);
      if (s) { s.delete(key); if (s.size === 0) listeners.delete(name); }
    }
    return invoke('event.listen', { event: name }).then(function (answer) {
      var done = false;
      return function unlisten() {
        if (done) return;
        done = true;
        drop();
        invoke('event.unlisten', { event: name, id: answer && answer.id }).catch(function () {});
      };
    }, function (err) { drop(); throw err; });
  }

  function emit(event, payload) {
    return invoke('event.emit', { event: String(event), payload: payload === undefined ? null : payload })
      .then(function () {});
  }

  Object.defineProperty(window, '__HOST__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// In the isolated world, which alone sees the handler; adds the run's token and the frame's origin.
constexpr const char* kRelay = R"JS((function () {
  'use strict';
  var token = '@TOKEN@';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.host;
  if (!handler) return;
  function respond(id, text) {
    document.dispatchEvent(new CustomEvent('__host_res', { detail: text }));
  }
  document.addEventListener('__host_req', function (e) {
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (!m || typeof m !== 'object' || typeof m.id !== 'number') return;
    var msg = JSON.stringify({ token: token, origin: location.origin, cmd: m.cmd, args: m.args });
    handler.postMessage(msg).then(function (value) {
      respond(m.id, '{"id":' + m.id + ',"ok":true,"value":' + (typeof value === 'string' ? value : 'null') + '}');
    }, function (err) {
      respond(m.id, JSON.stringify({ id: m.id, ok: false, error: String(err && err.message !== undefined ? err.message : err) }));
    });
  });
  window.__hostRelay = Object.freeze({
    dispatch: function (text) { document.dispatchEvent(new CustomEvent('__host_evt', { detail: text })); }
  });
})();
)JS";

}  // namespace

BridgeSetup make_setup(const std::string& token) {
  BridgeSetup setup;
  setup.main_world_script = kMainWorld;
  std::string relay = kRelay;
  // The 7 is the length of the placeholder and must change with it. If the placeholder were gone
  // from the script, find would give npos and replace would throw. Hex digits need no escaping
  // inside the quoted script literal; a token with a quote or backslash would break it.
  relay.replace(relay.find("@TOKEN@"), 7, token);
  setup.relay_script = std::move(relay);
  // The same token goes back to the caller, who needs it to recognise messages from this relay.
  setup.token = token;
  return setup;
}

}  // namespace fw::bridge
