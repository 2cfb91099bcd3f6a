import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AgentMark } from "../../src/components";
import { resolveAgentMarks } from "../../src/components/marks";

describe("agent marks", () => {
  it("shows the agent's images, and the bot for an unknown icon", () => {
    const { container } = render(
      <>
        <AgentMark agentId="codex" icon="codex" />
        <AgentMark agentId="claude-code" icon="claude-code" />
        <AgentMark agentId="x" icon="toString" />
      </>,
    );
    const [codex, claude, unknown] = Array.from(container.querySelectorAll<HTMLElement>(".agent-mark"));
    expect(codex!.querySelectorAll("img")).toHaveLength(2);
    expect(codex!.style.getPropertyValue("--agent-mark-optical-scale")).toBe("0.92");
    expect(claude!.querySelectorAll("img")).toHaveLength(1);
    expect(unknown!.querySelector("img")).toBeNull();
    expect(unknown!.querySelector("svg")).not.toBeNull();
    expect(unknown!.style.getPropertyValue("--agent-mark-optical-scale")).toBe("0.88");
  });

  it("stops at load when a shipped image is missing", () => {
    expect(() => resolveAgentMarks({ "../assets/claude-code.png": "/a.png", "../assets/codex.png": "/b.png" })).toThrow(
      "Missing bundled Agent icon: codex-dark.png",
    );
  });
});
