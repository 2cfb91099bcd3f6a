import type { ReactNode } from "react";
import { ModalDialog } from "./ModalDialog";

interface Props {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  cancelLabel: string;
  confirmLabel: string;
  onCancel: () => void;
  onConfirm: () => void;
  returnFocus?: HTMLElement | null;
}

/** Asks before a destructive step; Escape and the first button cancel. */
export function ConfirmationCard({ open, title, message, cancelLabel, confirmLabel, onCancel, onConfirm, returnFocus }: Props) {
  return (
    <ModalDialog
      open={open}
      onClose={onCancel}
      returnFocus={returnFocus}
      role="alertdialog"
      className="confirmation-card"
      labelledBy="confirmation-title"
      describedBy="confirmation-message"
    >
      <div className="confirmation-content">
        <h2 id="confirmation-title">{title}</h2>
        <p id="confirmation-message">{message}</p>
      </div>
      <footer className="dialog-actions confirmation-actions">
        <button type="button" className="button secondary" onClick={onCancel}>
          {cancelLabel}
        </button>
        <button type="button" className="button danger" onClick={onConfirm}>
          {confirmLabel}
        </button>
      </footer>
    </ModalDialog>
  );
}
