// The product mark and the agents' marks, from the images shipped in src/assets.
import { Bot, iconDefaults } from "./icons";

const shipped = import.meta.glob<string>("../assets/*.{png,svg}", { eager: true, query: "?url", import: "default" });

/** The address of a shipped image; a missing one is a broken build and stops the front end. */
export function bundledImage(file: string, images: Record<string, string> = shipped): string {
  const url = images[`../assets/${file}`];
  if (url === undefined) throw new Error(`Missing bundled Agent icon: ${file}`);
  return url;
}

interface AgentMarkEntry {
  light: string;
  dark?: string;
  scale: number;
}

const agentMarkFiles: Record<string, { light: string; dark?: string; scale: number }> = {
  "claude-code": { light: "claude-code.png", scale: 0.86 },
  codex: { light: "codex.png", dark: "codex-dark.png", scale: 0.92 },
  opencode: { light: "opencode-light.svg", dark: "opencode-dark.svg", scale: 0.9 },
  openclaw: { light: "openclaw.svg", scale: 0.9 },
};

/** Resolves every agent mark once, at load. */
export function resolveAgentMarks(images?: Record<string, string>): Record<string, AgentMarkEntry> {
  return Object.fromEntries(
    Object.entries(agentMarkFiles).map(([icon, entry]) => [
      icon,
      {
        light: bundledImage(entry.light, images),
        ...(entry.dark ? { dark: bundledImage(entry.dark, images) } : {}),
        scale: entry.scale,
      },
    ]),
  );
}

const agentMarks = resolveAgentMarks();
const productMark = bundledImage("product-mark-compact.svg");

// `icon` is left out for an agent that names none: the generic mark stands in.
export function AgentMark({ agentId, icon, className }: { agentId: string; icon?: string; className?: string }) {
  const entry = icon !== undefined && Object.hasOwn(agentMarks, icon) ? agentMarks[icon] : undefined;
  const style = { "--agent-mark-optical-scale": String(entry?.scale ?? 0.88) } as React.CSSProperties;
  return (
    <span
      className={["agent-mark", entry?.dark ? "has-dark" : undefined, className].filter(Boolean).join(" ")}
      data-agent-id={agentId}
      data-icon={icon}
      aria-hidden="true"
      style={style}
    >
      {entry ? (
        <>
          <img className="agent-mark-light" src={entry.light} alt="" draggable={false} />
          {entry.dark && <img className="agent-mark-dark" src={entry.dark} alt="" draggable={false} />}
        </>
      ) : (
        <Bot {...iconDefaults} size={28} />
      )}
    </span>
  );
}

export function ProductMark({ className }: { className?: string }) {
  return (
    <svg className={["product-mark", className].filter(Boolean).join(" ")} viewBox="0 0 64 64" aria-hidden="true" focusable="false">
      <image href={productMark} width="64" height="64" />
    </svg>
  );
}
