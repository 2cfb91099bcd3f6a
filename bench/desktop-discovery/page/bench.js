// Times a 1,000-skill scan (add_sources) with the events it brings, then discovery_snapshot round
// trips over its 1,000 candidates, and the same answer carried by the bridge alone.
const bridge = window.orvaneBridge;
const names = ["discovery://progress", "discovery://preview", "discovery://completed", "discovery://invalidated"];
const counts = {};
const rounds = 200;

async function timed(command) {
  const trips = [];
  let answer = null;
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    answer = await bridge.invoke(command, {});
    trips.push(performance.now() - started);
  }
  return { trips, answer };
}

(async () => {
  try {
    await Promise.all(names.map((event) => bridge.invoke("plugin:event|listen", {
      event, target: { kind: "Any" }, handler: bridge.callback((message) => {
        counts[message.event] = (counts[message.event] ?? 0) + 1;
      }),
    })));
    await bridge.invoke("desktop_interface_ready", {});
    await bridge.invoke("bench_open_runtime", {});
    const folder = await bridge.invoke("bench_skills_folder", {});
    const started = performance.now();
    const added = await bridge.invoke("add_sources", { providerId: "local-directory", inputs: [{ path: folder }] });
    const scanMs = performance.now() - started;
    if (added.succeeded.length !== 1) throw new Error("the scan failed: " + JSON.stringify(added.failed));
    const snapshot = await timed("discovery_snapshot");
    const candidates = snapshot.answer.sources[0].items.length;
    const bytes = JSON.stringify(snapshot.answer).length;
    await bridge.invoke("bench_stored_snapshot", {});
    const stored = await timed("bench_stored_snapshot");
    await bridge.invoke("bench_report", {
      report: { scanMs, counts, candidates, bytes, snapshotTrips: snapshot.trips, storedTrips: stored.trips },
    });
  } catch (failure) {
    await bridge.invoke("bench_report", { report: { failure: String(failure?.message ?? JSON.stringify(failure)) } });
  }
})();
