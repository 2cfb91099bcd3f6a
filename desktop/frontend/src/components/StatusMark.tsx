import { CircleX, Info, LoaderCircle, TriangleAlert, iconDefaults } from "./icons";

export type StatusTone = "info" | "warning" | "danger" | "progress";

/** A 16 px mark of a status; decoration only, the surrounding control carries the words. */
export function StatusMark({ tone }: { tone: StatusTone | string }) {
  const Icon =
    tone === "warning" ? TriangleAlert : tone === "danger" ? CircleX : tone === "progress" ? LoaderCircle : Info;
  const known = ["warning", "danger", "progress"].includes(tone) ? tone : "info";
  return (
    <span className={`status-mark is-${known}`} aria-hidden="true">
      <Icon {...iconDefaults} size={16} />
    </span>
  );
}
