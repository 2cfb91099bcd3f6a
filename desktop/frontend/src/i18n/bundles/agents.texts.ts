// The known agents' names, one table for every page (added at load, before any page shows one).
import type { Bundle } from "../store";

export const agentNameTexts: Bundle = {
  en: { agents: { "claude-code": "Claude Code", codex: "Codex", opencode: "OpenCode", openclaw: "OpenClaw" } },
  "zh-CN": { agents: { "claude-code": "Claude Code", codex: "Codex", opencode: "OpenCode", openclaw: "OpenClaw" } },
};
