import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { PageActivationContext, PageQueryStatus, usePageQuery, type PageQuery } from "../../src/components";

/** A query whose answers the test gives one by one. */
function controlledQuery() {
  const pending: { resolve: (value: string) => void; reject: (failure: unknown) => void }[] = [];
  const query = vi.fn(() => new Promise<string>((resolve, reject) => pending.push({ resolve, reject })));
  return { query, pending };
}

function mountQuery(query: () => Promise<string>, active = true) {
  let invalidate: () => void = () => {};
  const seen: { current: PageQuery<string> | undefined } = { current: undefined };
  let setActive: (active: boolean) => void = () => {};
  function Probe() {
    seen.current = usePageQuery({
      query,
      subscribe: async (handler) => {
        invalidate = handler;
        return async () => {};
      },
      errorCode: (failure) => (failure as { code: string }).code,
    });
    return null;
  }
  function Host() {
    const [isActive, set] = useState(active);
    setActive = set;
    return (
      <PageActivationContext.Provider value={{ active: isActive, activationCount: 1 }}>
        <Probe />
      </PageActivationContext.Provider>
    );
  }
  render(<Host />);
  return {
    state: () => seen.current!,
    invalidate: () => act(() => invalidate()),
    setActive: (value: boolean) => act(() => setActive(value)),
  };
}

const settle = () => act(async () => {});

describe("page query", () => {
  it("two invalidations during a load give exactly one more load", async () => {
    const { query, pending } = controlledQuery();
    const page = mountQuery(query);
    await settle();
    page.invalidate();
    page.invalidate();
    expect(query).toHaveBeenCalledTimes(1);
    await act(async () => pending[0]!.resolve("first"));
    expect(query).toHaveBeenCalledTimes(2);
    await act(async () => pending[1]!.resolve("second"));
    expect(query).toHaveBeenCalledTimes(2);
    expect(page.state()).toMatchObject({ snapshot: "second", phase: "ready", stale: false });
  });

  it("a hidden page only marks itself stale, and loads when shown", async () => {
    const { query, pending } = controlledQuery();
    const page = mountQuery(query, false);
    await settle();
    expect(query).toHaveBeenCalledTimes(1); // the first load runs even when hidden
    page.invalidate();
    await act(async () => pending[0]!.resolve("first"));
    expect(query).toHaveBeenCalledTimes(1);
    expect(page.state()).toMatchObject({ snapshot: "first", stale: true });
    page.invalidate();
    expect(query).toHaveBeenCalledTimes(1);
    page.setActive(true);
    await settle();
    expect(query).toHaveBeenCalledTimes(2);
  });

  it("a failed refresh keeps the old snapshot", async () => {
    const { query, pending } = controlledQuery();
    const page = mountQuery(query);
    await settle();
    await act(async () => pending[0]!.resolve("good"));
    page.invalidate();
    await settle();
    expect(page.state().phase).toBe("refreshing");
    await act(async () => pending[1]!.reject({ code: "busy" }));
    expect(page.state()).toMatchObject({ snapshot: "good", phase: "refresh-error", stale: true, error: "busy" });
  });

  it("a first load that fails has no snapshot", async () => {
    const { query, pending } = controlledQuery();
    const page = mountQuery(query);
    await settle();
    await act(async () => pending[0]!.reject({ code: "state_failed" }));
    expect(page.state()).toMatchObject({ snapshot: undefined, phase: "initial-error", error: "state_failed" });
  });
});

describe("page query status", () => {
  afterEach(() => vi.useRealTimers());
  const labels = { loading: "Loading", refreshing: "Refreshing", slow: "Still loading", retry: "Retry" };

  it("shows nothing for 2 s of refreshing, then the line, then the slow text with a retry", () => {
    vi.useFakeTimers();
    const onRetry = vi.fn();
    const { rerender } = render(<PageQueryStatus phase="refreshing" labels={labels} onRetry={onRetry} />);
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("status").textContent).toContain("Refreshing");
    expect(screen.queryByRole("button")).toBeNull();
    act(() => vi.advanceTimersByTime(6000));
    expect(screen.getByRole("status").textContent).toContain("Still loading");
    act(() => screen.getByRole("button", { name: "Retry" }).click());
    expect(onRetry).toHaveBeenCalledOnce();
    rerender(<PageQueryStatus phase="ready" labels={labels} onRetry={onRetry} />);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows the error blocks by phase", () => {
    const { rerender, container } = render(
      <PageQueryStatus phase="initial-error" error="busy" labels={labels} onRetry={() => {}} />,
    );
    expect(container.querySelector(".page-query-error.page-query-error-initial")?.textContent).toContain("busy");
    rerender(<PageQueryStatus phase="refresh-error" error="busy" errorMessage="In use" labels={labels} onRetry={() => {}} />);
    expect(container.querySelector(".page-query-error")?.classList.contains("page-query-error-initial")).toBe(false);
    expect(screen.getByRole("alert").textContent).toContain("In use");
    rerender(<PageQueryStatus phase="initial-loading" labels={labels} onRetry={() => {}} />);
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
  });
});
