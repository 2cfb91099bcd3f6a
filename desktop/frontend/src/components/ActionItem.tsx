import { useId, type ReactNode } from "react";
import { ChevronRight, iconDefaults } from "./icons";

interface Props {
  icon: ReactNode;
  label: ReactNode;
  description?: ReactNode;
  accessibleLabel?: string;
  disabled?: boolean;
  onClick: () => void;
}

export function ActionItem({ icon, label, description, accessibleLabel, disabled, onClick }: Props) {
  const descriptionId = useId();
  return (
    <button
      type="button"
      className="action-popover-item"
      aria-label={accessibleLabel}
      aria-describedby={description ? descriptionId : undefined}
      disabled={disabled}
      onClick={onClick}
    >
      <span className="action-popover-item-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="action-popover-item-text">
        <strong>{label}</strong>
        {description && <small id={descriptionId}>{description}</small>}
      </span>
      <ChevronRight {...iconDefaults} size={16} />
    </button>
  );
}
