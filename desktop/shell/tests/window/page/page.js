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

// The Skills page's matrix as a plain table: one row per library skill, one column per agent,
// each cell the application's state (for the screenshots of the window tests).
window.__drawMatrix = (snapshot) => {
  document.getElementById("matrix")?.remove();
  const table = document.createElement("table");
  table.id = "matrix";
  table.style.cssText = "border-collapse:collapse;margin:16px;font:20px sans-serif";
  const cell = (row, text, header = false) => {
    const element = document.createElement(header ? "th" : "td");
    element.textContent = text;
    element.style.cssText = "border:1px solid #fff;padding:6px 14px";
    if (text === "enabled") element.style.background = "#2e7d32";
    row.append(element);
  };
  const head = table.insertRow();
  cell(head, "skill", true);
  cell(head, "all agents", true);
  for (const agent of snapshot.agents) cell(head, agent.id, true);
  for (const skill of snapshot.skills) {
    const row = table.insertRow();
    cell(row, skill.name);
    cell(row, skill.master ? skill.master.state : "-");
    for (const application of skill.applications) cell(row, application.application.state);
  }
  document.body.append(table);
};

// The account panel as plain lines: the session's state, the sign-in's progress and what the
// browser reported (for the screenshots of the account window tests).
window.__drawAccount = (view, heading) => {
  document.getElementById("account")?.remove();
  const panel = document.createElement("section");
  panel.id = "account";
  panel.style.cssText = "margin:16px;padding:12px 18px;border:2px solid #fff;font:20px sans-serif;max-width:820px";
  const line = (text, strong = false) => {
    const element = document.createElement(strong ? "h2" : "p");
    element.textContent = text;
    element.style.cssText = "margin:6px 0;overflow-wrap:anywhere";
    panel.append(element);
  };
  line(heading, true);
  line(`session: ${view.session?.state ?? "-"}`);
  const login = view.login ?? {};
  for (const [key, value] of Object.entries(login)) {
    line(`login ${key}: ${typeof value === "object" ? JSON.stringify(value) : String(value)}`);
  }
  document.body.append(panel);
};
