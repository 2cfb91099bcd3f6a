// The heading of Discover's dialogs: a title with a line of help beside a close button.
import type { ReactNode } from "react";
import { X, iconDefaults } from "../../components";

export function DialogHeader({ titleId, title, help, closeLabel, busy = false, onClose }: {
  titleId: string;
  title: ReactNode;
  help: ReactNode;
  closeLabel: string;
  busy?: boolean;
  onClose: () => void;
}) {
  return (
    <header className="dialog-header">
      <div>
        <h2 id={titleId}>{title}</h2>
        <p>{help}</p>
      </div>
      <button type="button" className="button secondary icon-button" aria-label={closeLabel} disabled={busy} onClick={onClose}>
        <X {...iconDefaults} size={16} />
      </button>
    </header>
  );
}
