#include "bridge_script.hpp"

namespace orvane::desktop {

namespace {

// invoke(command, args) posts {nonce, call, command, args} as JSON text; the host acknowledges the
// message at once and later hands the answer, {"ok":true,"value":...} or {"ok":false,"error":...} as
// JSON text, to __answer with the same call id, the way events reach __deliver. The call ids carry a
// token of this document, so an answer meant for the document before a reload is dropped.
constexpr std::string_view script = R"js((() => {
  if (window.top !== window || window.orvaneBridge) return;
  const handler = window.webkit.messageHandlers.orvane;
  const nonce = "@NONCE@";
  const callbacks = new Map();
  let nextCallback = 1;
  const documentToken = crypto.randomUUID();
  const calls = new Map();
  let nextCall = 1;
  const bridge = {
    invoke(command, args) {
      const call = documentToken + ":" + nextCall++;
      let message;
      try {
        message = JSON.stringify({ nonce, call, command: String(command), args: args === undefined ? {} : args });
      } catch (failure) {
        return Promise.reject(String(failure));
      }
      return new Promise((resolve, reject) => {
        calls.set(call, { resolve, reject });
        handler.postMessage(message).catch((failure) => {
          if (calls.delete(call)) reject(failure);
        });
      });
    },
    callback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    uncallback(id) {
      callbacks.delete(id);
    },
    isShell: true,
  };
  Object.defineProperty(bridge, "__answer", {
    value(call, answer) {
      const pending = calls.get(call);
      if (!pending) return;
      calls.delete(call);
      const reply = JSON.parse(answer);
      if (reply.ok) pending.resolve(reply.value);
      else pending.reject(reply.error);
    },
  });
  Object.defineProperty(bridge, "__deliver", {
    value(deliveries) {
      for (const [callback, message] of deliveries) {
        const fn = callbacks.get(callback);
        if (!fn) continue;
        try {
          fn(message);
        } catch (failure) {
          console.error(failure);
        }
      }
    },
  });
  Object.defineProperty(window, "orvaneBridge", { value: Object.freeze(bridge), enumerable: true });
})();
)js";

}  // namespace

std::string bridge_script(std::string_view nonce) {
  std::string out(script);
  const auto at = out.find("@NONCE@");
  out.replace(at, 7, nonce);
  return out;
}

}  // namespace orvane::desktop
