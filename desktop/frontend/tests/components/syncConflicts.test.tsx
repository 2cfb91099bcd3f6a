import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ConflictDialog } from "../../src/pages/cloud-sync/ConflictDialog";
import "../../src/pages/cloud-sync/CloudSyncPage";
import { installFakeBridge } from "../harness/fakeBridge";
import { signedIn } from "./accountFixtures";
import { renderWithAccount } from "./renderWithAccount";

const fieldConflict = {
  conflict: { path: "skills/writer/skill.json", pointer: "/description", kind: "field" },
  base: { type: "json", value: "Writes" },
  local: { type: "json", value: "Writes prose" },
  remote: { type: "json", value: "Writes code" },
  related: [],
};
const fileConflict = {
  conflict: { path: "skills/writer/notes.md", pointer: "", kind: "file" },
  base: { type: "text", content: "a\n", bytes: 2, executable: false, sha256: "aa" },
  local: { type: "text", content: "b\n", bytes: 2, executable: true, sha256: "bb" },
  remote: { type: "text", content: "c\n", bytes: 2, executable: false, sha256: "cc" },
  related: [],
};

const preview = (conflicts: unknown[], confirmation = "t-1", impact: unknown = null) => ({ conflicts, decisions: [], impact, confirmation });

function open(previews: unknown[]) {
  const fake = renderWithAccount(<ConflictDialog onClose={() => undefined} />, {
    account_view: { result: signedIn() },
    preview_account_sync_conflicts: { results: previews.map((result) => ({ result })) },
  });
  return fake;
}

const previews = (fake: ReturnType<typeof installFakeBridge>) =>
  fake.calls.filter((call) => call.command === "preview_account_sync_conflicts").map((call) => call.args);

function card(path: string) {
  const found = [...document.querySelectorAll<HTMLElement>(".sync-conflict-card")].find((element) => element.textContent?.includes(path));
  if (!found) throw new Error(`no card for ${path}`);
  return within(found);
}

describe("conflict dialog", () => {
  it.each<[string, string | null, unknown]>([
    ["the text null as the value null", "null", { type: "json", value: null }],
    ["an object", '{"a": 1}', { type: "json", value: { a: 1 } }],
    ["remove as delete", null, { type: "delete" }],
  ])("sends %s", async (_name, text, choice) => {
    const fake = open([preview([fieldConflict]), preview([])]);
    const field = await waitFor(() => card("/description"));
    fireEvent.click(field.getByRole("button", { name: "Edit this value" }));
    if (text === null) fireEvent.click(field.getByRole("button", { name: "Remove this field" }));
    else {
      fireEvent.change(field.getByRole("textbox"), { target: { value: text } });
      fireEvent.click(field.getByRole("button", { name: "Use edit and recheck" }));
    }
    await waitFor(() => expect(previews(fake)).toHaveLength(2));
    expect(previews(fake)[1]).toEqual({ resolutions: [{ conflict: fieldConflict.conflict, choice }], mappings: {} });
  });

  it("refuses an empty JSON text and sends nothing", async () => {
    const fake = open([preview([fieldConflict])]);
    const field = await waitFor(() => card("/description"));
    fireEvent.click(field.getByRole("button", { name: "Edit this value" }));
    fireEvent.change(field.getByRole("textbox"), { target: { value: "" } });
    fireEvent.click(field.getByRole("button", { name: "Use edit and recheck" }));
    field.getByText("Enter valid JSON. null is an explicit null value; use Remove this field to delete it.");
    expect(previews(fake)).toHaveLength(1);
  });

  it("sends a text edit outside the content folder as not executable", async () => {
    const fake = open([preview([fileConflict]), preview([])]);
    const file = await waitFor(() => card("notes.md"));
    fireEvent.click(file.getByRole("button", { name: "Edit this value" }));
    expect(file.queryByRole("checkbox")).toBeNull();
    fireEvent.change(file.getByRole("textbox"), { target: { value: "merged\n" } });
    fireEvent.click(file.getByRole("button", { name: "Use edit and recheck" }));
    await waitFor(() => expect(previews(fake)).toHaveLength(2));
    expect(previews(fake)[1]!.resolutions).toEqual([
      { conflict: fileConflict.conflict, choice: { type: "text", value: "merged\n", executable: false } },
    ]);
  });

  it("undoes every decision from the first, and unticks the acknowledgement for a new token", async () => {
    const impact = { targetFiles: 3, changes: [], sources: [] };
    const fake = open([
      preview([fieldConflict, fileConflict]),
      preview([fileConflict]),
      preview([], "t-2", impact),
      preview([fieldConflict, fileConflict]),
      preview([], "t-3", impact),
      preview([], "t-4", impact),
    ]);
    fireEvent.click(await waitFor(() => card("/description").getByRole("button", { name: "Use local value" })));
    fireEvent.click(await waitFor(() => card("notes.md").getByRole("button", { name: "Use cloud value" })));
    await screen.findByText("Conflicts resolved. Review all content and settings changes.");
    expect(document.querySelectorAll(".sync-conflict-decisions li")).toHaveLength(2);
    fireEvent.click(screen.getAllByRole("button", { name: "Undo this and later decisions" })[0]!);
    await waitFor(() => expect(previews(fake)).toHaveLength(4));
    expect(previews(fake)[3]).toEqual({ resolutions: [], mappings: {} });
    expect(document.querySelector(".sync-conflict-decisions")).toBeNull();

    // Decide again up to an impact, tick, then recheck: the new token unticks the box.
    fireEvent.click(await waitFor(() => card("/description").getByRole("button", { name: "Use base value" })));
    const box = (await screen.findByRole("checkbox")) as HTMLInputElement;
    fireEvent.click(box);
    const apply = screen.getByRole("button", { name: "Resolve and synchronize" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Recheck" }));
    await waitFor(() => expect(previews(fake)).toHaveLength(6));
    const again = (await screen.findByRole("checkbox")) as HTMLInputElement;
    expect(again.checked).toBe(false);
    expect((screen.getByRole("button", { name: "Resolve and synchronize" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
