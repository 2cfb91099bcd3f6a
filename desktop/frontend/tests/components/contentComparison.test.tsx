import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ContentComparison, type ComparisonRecord } from "../../src/components";

const side = { description: null, body: "text", bodyTruncated: false };

function record(totalChanges: number, listed: number): ComparisonRecord {
  return {
    totalChanges,
    changes: Array.from({ length: listed }, (_, index) => ({ path: `file-${index}.md`, change: "modified" as const })),
    library: side,
    incoming: { description: "Incoming", body: null, bodyTruncated: true },
  };
}

/** Opens or closes the disclosure; the document then fires its own toggle event. */
async function toggle(container: HTMLElement, open: boolean) {
  container.querySelector("details")!.open = open;
  await new Promise((resolve) => setTimeout(resolve, 0));
}

describe("content comparison", () => {
  it("names the limit when the list is shorter than the changes", async () => {
    const { container } = render(<ContentComparison load={async () => record(250, 200)} />);
    await act(() => toggle(container, true));
    expect(screen.getByText("Changed files and directories (250)")).toBeTruthy();
    expect(screen.getByText("Showing the first 200 changes.")).toBeTruthy();
    expect(container.querySelectorAll(".content-comparison-changes li")).toHaveLength(200);
    expect(screen.getByText("No description provided")).toBeTruthy();
    expect(screen.getByText("The body is not displayable UTF-8 text.")).toBeTruthy();
    expect(screen.getByText("This body is long. Only the beginning is shown.")).toBeTruthy();
  });

  it("says both are the same without changes", async () => {
    const { container } = render(<ContentComparison load={async () => record(0, 0)} />);
    await act(() => toggle(container, true));
    expect(screen.getByText("Both versions have the same content.")).toBeTruthy();
    expect(screen.queryByText(/Showing the first/)).toBeNull();
  });

  it("drops the answer of a load made before closing", async () => {
    const answers: ((value: ComparisonRecord) => void)[] = [];
    const load = () => new Promise<ComparisonRecord>((resolve) => answers.push(resolve));
    const { container } = render(<ContentComparison load={load} />);
    await act(() => toggle(container, true));
    await act(() => toggle(container, false));
    await act(() => toggle(container, true));
    await act(async () => answers[1]!(record(3, 3)));
    await act(async () => answers[0]!(record(9, 9)));
    expect(screen.getByText("Changed files and directories (3)")).toBeTruthy();
  });

  it("offers to read again after a failure", async () => {
    let calls = 0;
    const load = async () => {
      calls += 1;
      if (calls === 1) throw new Error("unreadable");
      return record(1, 1);
    };
    const { container } = render(<ContentComparison load={load} />);
    await act(() => toggle(container, true));
    expect(screen.getByRole("alert").textContent).toContain("Could not read complete content. Try again.");
    await act(async () => screen.getByRole("button", { name: "Read again" }).click());
    expect(screen.getByText("Changed files and directories (1)")).toBeTruthy();
  });
});
