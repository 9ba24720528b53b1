// The page side of the bridge and the texts that cross it.
//
// Two scripts are injected into the top frame of the app origin only:
//  - in the page's world, window.__TORVANE__ {invoke, listen};
//  - in an isolated world, the relay that alone can reach the native channel
//    (the channel is registered in that world, so neither the page's world
//    nor any subframe can post to it directly).
// The two worlds share the DOM, so they talk through custom events on the
// document whose details are plain strings:
//  page -> relay   "__torvane_call"   "<id>:<message JSON>"
//  relay -> page   "__torvane_reply"  "<id>:1:<result JSON>" or "<id>:0:<error text>"
//  relay -> page   "__torvane_events" "<[{"event":..,"payload":..}, ...] JSON>"
// Events travel in runs: one evaluation in the bridge world hands the page a
// JSON array, which it dispatches in order.
#include <cstdio>

#include "shell/shell_internal.hpp"

namespace torvane::shell {

std::string page_bridge_script() {
  return R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__TORVANE__')) return;
  const doc = document;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const Ev = CustomEvent;
  const on = EventTarget.prototype.addEventListener;
  const fire = EventTarget.prototype.dispatchEvent;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const listOf = Array.from;
  const Buf = ArrayBuffer;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const text = (e) => (typeof e === 'string' ? e : (e && typeof e.message === 'string') ? e.message : String(e));

  on.call(doc, '__torvane_reply', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const a = d.indexOf(':');
    const id = Number(d.slice(0, a));
    const call = pending.get(id);
    if (a <= 0 || !call || d.charAt(a + 2) !== ':') return;
    pending.delete(id);
    const body = d.slice(a + 3);
    if (d.charAt(a + 1) !== '1') { call.reject(body); return; }
    let value;
    try { value = parse(body); } catch (err) { call.reject(text(err)); return; }
    call.resolve(value);
  });

  const dispatch = (msg) => {
    if (!msg || typeof msg !== 'object') return;
    const set = listeners.get(msg.event);
    if (!set) return;
    const cbs = listOf(set);
    for (let i = 0; i < cbs.length; i++) {
      try { cbs[i]({ event: msg.event, payload: msg.payload }); } catch (err) { console.error(err); }
    }
  };

  on.call(doc, '__torvane_events', (e) => {
    if (typeof e.detail !== 'string') return;
    let batch;
    try { batch = parse(e.detail); } catch (err) { return; }
    if (!isArray(batch)) return;
    for (let i = 0; i < batch.length; i++) dispatch(batch[i]);
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        const bytes = args instanceof Buf || isView(args);
        message = stringify({ cmd: String(cmd), bytes, args: bytes || args === undefined ? {} : args });
      } catch (err) {
        reject(text(err));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      fire.call(doc, new Ev('__torvane_call', { detail: id + ':' + message }));
    });
  }

  function listen(event, cb) {
    if (typeof cb !== 'function') return Promise.reject('listen expects a callback function');
    const name = String(event);
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (e) => cb(e);
    set.add(entry);
    let active = true;
    return Promise.resolve(() => {
      if (!active) return;
      active = false;
      set.delete(entry);
    });
  }

  Object.defineProperty(window, '__TORVANE__', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
}

std::string isolated_bridge_script() {
  return R"JS((() => {
  'use strict';
  const doc = document;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.torvane;
  if (!channel) return;
  const text = (e) => (typeof e === 'string' ? e : (e && typeof e.message === 'string') ? e.message : String(e));
  const reply = (id, ok, body) => {
    doc.dispatchEvent(new CustomEvent('__torvane_reply', { detail: id + ':' + ok + ':' + body }));
  };
  doc.addEventListener('__torvane_call', (e) => {
    const d = e.detail;
    if (typeof d !== 'string') return;
    const a = d.indexOf(':');
    if (a <= 0) return;
    const id = d.slice(0, a);
    let sent;
    try { sent = channel.postMessage(d.slice(a + 1)); } catch (err) { reply(id, '0', text(err)); return; }
    Promise.resolve(sent).then(
      (json) => reply(id, '1', typeof json === 'string' ? json : 'null'),
      (err) => reply(id, '0', text(err)));
  });
  globalThis.__torvaneDeliver = (batch) => {
    doc.dispatchEvent(new CustomEvent('__torvane_events', { detail: batch }));
  };
})();
)JS";
}

void append_js_string_escaped(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line in older engines'
    // string literals: always escape them.
    if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

std::string js_string_literal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 16);
  out += '"';
  append_js_string_escaped(out, utf8);
  out += '"';
  return out;
}

std::string event_message_text(std::string_view event, const Json& payload) {
  Json message = Json::object();
  message["event"] = std::string(event);
  message["payload"] = payload;
  const std::string json = write_json(message);
  std::string out;
  out.reserve(json.size() + 16);
  append_js_string_escaped(out, json);
  return out;
}

std::string event_batch_script(std::span<const std::string> messages) {
  // Each message is a whole JSON value escaped on its own; '[', ',' and ']'
  // need no escaping, so the joined text is the escaped JSON array.
  static constexpr std::string_view kHead = "globalThis.__torvaneDeliver && globalThis.__torvaneDeliver(\"[";
  static constexpr std::string_view kTail = "]\");";
  size_t size = kHead.size() + kTail.size() + messages.size();
  for (const auto& m : messages) size += m.size();
  std::string script;
  script.reserve(size);
  script += kHead;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i) script += ',';
    script += messages[i];
  }
  script += kTail;
  return script;
}

Result<BridgeCall> parse_bridge_call(std::string_view message) {
  auto parsed = parse_json(message);
  if (!parsed.ok()) return err("invalid IPC message: " + parsed.error());
  const Json& m = *parsed;
  if (!m.is_object()) return err("invalid IPC message: expected an object");
  const Json* cmd = jsonread::member(m, "cmd");
  if (!cmd || !cmd->is_string()) return err("invalid IPC message: missing command name");
  BridgeCall call;
  call.command = cmd->get<std::string>();
  const Json* bytes = jsonread::member(m, "bytes");
  call.payload.bytes = bytes && bytes->is_boolean() && bytes->get<bool>();
  if (call.payload.bytes) {
    call.payload.json = Json::object();
  } else if (const Json* args = jsonread::member(m, "args")) {
    call.payload.json = *args;
  }
  return call;
}

}  // namespace torvane::shell
