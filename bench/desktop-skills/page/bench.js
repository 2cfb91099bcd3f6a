// Times skills_snapshot round trips over the library, then the same answer carried by the bridge
// alone.
const bridge = window.orvaneBridge;
const rounds = 100;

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
    await bridge.invoke("desktop_interface_ready", {});
    await bridge.invoke("bench_open_runtime", {});
    const snapshot = await timed("skills_snapshot");
    const skills = snapshot.answer.skills.length;
    const agents = snapshot.answer.agents.map((agent) => agent.id);
    const bytes = JSON.stringify(snapshot.answer).length;
    await bridge.invoke("bench_stored_snapshot", {});
    const stored = await timed("bench_stored_snapshot");
    await bridge.invoke("bench_report", {
      report: { skills, agents, bytes, snapshotTrips: snapshot.trips, storedTrips: stored.trips },
    });
  } catch (failure) {
    await bridge.invoke("bench_report", { report: { failure: String(failure?.message ?? JSON.stringify(failure)) } });
  }
})();
