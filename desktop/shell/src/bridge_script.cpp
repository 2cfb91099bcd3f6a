#include "bridge_script.hpp"

namespace orvane::desktop {

namespace {

// invoke(command, args) posts {nonce, command, args} as JSON text and reads the host's answer,
// {"ok":true,"value":...} or {"ok":false,"error":...}; events arrive through __deliver.
constexpr std::string_view script = R"js((() => {
  if (window.top !== window || window.orvaneBridge) return;
  const handler = window.webkit.messageHandlers.orvane;
  const nonce = "@NONCE@";
  const callbacks = new Map();
  let nextCallback = 1;
  const bridge = {
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify({ nonce, command: String(command), args: args === undefined ? {} : args });
      } catch (failure) {
        return Promise.reject(String(failure));
      }
      return handler.postMessage(message).then((answer) => {
        const reply = JSON.parse(answer);
        if (reply.ok) return reply.value;
        throw reply.error;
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
