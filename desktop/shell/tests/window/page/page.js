// The stand-in front end of the window tests: it listens to every desktop event (keeping what
// arrives in window.__events for the test), then reports that it is ready (settings-first.html
// initialises the settings first).
window.__events = [];
const names = [
  "settings://invalidated", "settings://open", "settings://runtime-error", "desktop://closing", "startup://git",
  "navigation://leave-requested", "discovery://invalidated", "discovery://progress", "discovery://completed",
  "discovery://preview", "discovery://description-translation-invalidated", "skills://invalidated",
  "subagents://invalidated", "account://invalidated",
];
const bridge = window.orvaneBridge;
window.__listening = Promise.all(
  names.map((event) => {
    const handler = bridge.callback((message) => window.__events.push(message));
    return bridge.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
  }),
);
// A page that boots as the product's front end does reads the settings before it reports ready.
const settingsFirst = document.documentElement.dataset.boot === "settings-first";
window.__listening.then(
  async () => {
    if (settingsFirst) await bridge.invoke("initialize_settings", {});
    return bridge.invoke("desktop_interface_ready", {});
  },
  (failure) => {
    document.getElementById("status").textContent = "listen failed: " + JSON.stringify(failure);
  },
).then(() => {
  document.getElementById("status").textContent = "ready";
});
