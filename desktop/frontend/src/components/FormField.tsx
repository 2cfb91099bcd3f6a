import { useId, type ReactNode } from "react";

export interface FormControlProps {
  id: string;
  "aria-invalid": boolean;
  "aria-describedby": string | undefined;
}

interface Props {
  id?: string;
  label: ReactNode;
  help?: ReactNode;
  error?: ReactNode;
  children: (control: FormControlProps) => ReactNode;
}

export function FormField({ id: given, label, help, error, children }: Props) {
  const made = useId();
  const id = given ?? `field-${made.replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const hasError = error !== undefined && error !== null && error !== false && error !== "";
  const described = [help ? `${id}-help` : undefined, hasError ? `${id}-error` : undefined].filter(Boolean).join(" ");
  return (
    <div className="form-field">
      <label htmlFor={id}>{label}</label>
      {children({ id, "aria-invalid": hasError, "aria-describedby": described || undefined })}
      {help && (
        <p className="form-field-help" id={`${id}-help`}>
          {help}
        </p>
      )}
      {hasError && (
        <p className="form-field-error" id={`${id}-error`} role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
