// Reports when the window first painted, then times 1,000 sequential command round trips.
const bridge = window.orvaneBridge;
const firstPaint = new Promise((resolve) => {
  new PerformanceObserver((list) => {
    const [entry] = list.getEntries();
    if (entry) resolve(performance.timeOrigin + entry.startTime);
  }).observe({ type: "paint", buffered: true });
  requestAnimationFrame(() => requestAnimationFrame(() => resolve(Date.now())));
});
(async () => {
  await bridge.invoke("desktop_interface_ready", {});
  const paintedAt = await firstPaint;
  const roundTrips = [];
  for (let i = 0; i < 1000; i++) {
    const started = performance.now();
    await bridge.invoke("bench_echo", { value: i });
    roundTrips.push(performance.now() - started);
  }
  await bridge.invoke("bench_report", { report: { paintedAt, roundTrips } });
})();
