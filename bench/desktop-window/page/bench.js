// Reports when the window first painted, then times 1,000 sequential command round trips. The page's clock
// is coarsened to whole milliseconds, so the mean comes from the time of all calls together.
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
  const allStarted = performance.now();
  for (let i = 0; i < 1000; i++) {
    const started = performance.now();
    await bridge.invoke("bench_echo", { value: i });
    roundTrips.push(performance.now() - started);
  }
  const allMs = performance.now() - allStarted;
  await bridge.invoke("bench_report", { report: { paintedAt, roundTrips, allMs } });
})();
