// The add-source dialog: the provider's form, one input per line of its multi-line field, and
// the failed inputs kept for a retry.
import { useEffect, useId, useState } from "react";
import { useTranslation } from "react-i18next";
import { ModalDialog } from "../../components";
import { translate } from "../../i18n/store";
import { buildAddInputs, initialAddValues, type AddFormField, type AddInput, type NormalizedAddResult } from "./addInputs";
import { DialogHeader } from "./DialogHeader";
import { discoveryError } from "./feedback";

export interface AddRetry {
  providerId: string;
  failedInputs: AddInput[];
  result: NormalizedAddResult;
}

interface Props {
  providerName: string;
  language: string;
  fields: AddFormField[];
  retry: AddRetry | null;
  /** The provider's add operation runs and may be cancelled. */
  operation: { running: boolean; cancellable: boolean; cancelPending: boolean; cancelError: string | null };
  onSubmit: (inputs: AddInput[]) => Promise<NormalizedAddResult>;
  onCancelOperation: () => void;
  onClose: () => void;
}

const fieldLabel = (field: AddFormField) =>
  field.labelKey ? translate(field.labelKey, { defaultValue: field.label ?? field.key }) : (field.label ?? field.key);

export function AddSourceDialog({ providerName, language, fields, retry, operation, onSubmit, onCancelOperation, onClose }: Props) {
  const { t } = useTranslation();
  const titleId = useId();
  const [values, setValues] = useState(() => initialAddValues(fields, retry?.failedInputs));
  const [submitting, setSubmitting] = useState(false);
  const [result, setResult] = useState<NormalizedAddResult | null>(retry?.result ?? null);
  const inputs = buildAddInputs(fields, values, language);
  const multiple = fields.find((field) => field.cardinality === "multiple");

  // Once the operation shows as running, the addition goes on in the background.
  useEffect(() => {
    if (submitting && operation.running) onClose();
  }, [submitting, operation.running, onClose]);

  const submit = async () => {
    if (submitting || inputs.length === 0) return;
    setSubmitting(true);
    setResult(null);
    const outcome = await onSubmit(inputs);
    setSubmitting(false);
    if (!outcome.valid || outcome.failed.length === 0) {
      onClose();
      return;
    }
    setResult(outcome);
    if (multiple) {
      setValues((held) => ({
        ...held,
        [multiple.key]: outcome.failed.map((failure) => failure.input[multiple.key] ?? "").filter(Boolean).join("\n"),
      }));
    }
  };

  const close = () => {
    if (!submitting) onClose();
  };
  const failures = result?.valid ? result.failed : [];

  return (
    <ModalDialog open onClose={close} labelledBy={titleId} className="add-source-dialog">
      <DialogHeader
        titleId={titleId}
        title={t("discovery.addProviderSource", { provider: providerName })}
        help={t("discovery.addSourceHelp")}
        closeLabel={t("discovery.cancel")}
        busy={submitting}
        onClose={close}
      />
      <form
        className="add-source-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {fields.map((field, index) => (
          <AddField
            key={field.key}
            field={field}
            first={index === 0}
            value={values[field.key] ?? ""}
            disabled={submitting}
            onChange={(value) => setValues((held) => ({ ...held, [field.key]: value }))}
          />
        ))}
        {submitting && (
          <p role="status" className="add-source-status">
            {operation.cancelPending ? t("discovery.cancelling") : t("discovery.addingSources")}
          </p>
        )}
        {operation.cancelError && (
          <p role="alert" className="add-source-error">
            {operation.cancelError}
          </p>
        )}
        {failures.length > 0 && result?.valid && (
          <div role="alert" className="add-source-failures">
            <p>{t("discovery.addBatchPartial", { succeeded: result.succeeded.length, failed: failures.length })}</p>
            <ul>
              {failures.map((failure, index) => (
                <li key={index}>
                  <span>{Object.values(failure.input).filter(Boolean).join(" ")}</span> <span>{discoveryError(failure.error)}</span>
                </li>
              ))}
            </ul>
          </div>
        )}
        <footer className="dialog-actions">
          {submitting ? (
            <button
              type="button"
              className="button secondary"
              disabled={!operation.cancellable || operation.cancelPending}
              onClick={onCancelOperation}
            >
              {t("discovery.cancel")}
            </button>
          ) : (
            <button type="button" className="button secondary" onClick={close}>
              {t("discovery.cancel")}
            </button>
          )}
          <button type="submit" className="button primary" disabled={submitting || inputs.length === 0}>
            {submitting ? t("discovery.addingSources") : t("discovery.addSource")}
          </button>
        </footer>
      </form>
    </ModalDialog>
  );
}

function AddField({
  field,
  first,
  value,
  disabled,
  onChange,
}: {
  field: AddFormField;
  first: boolean;
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  const { t } = useTranslation();
  const id = `add-field-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  const common = {
    id,
    required: field.required,
    disabled,
    ...(first ? { "data-modal-initial": "" } : {}),
  };
  let control: React.ReactNode;
  if (field.cardinality === "multiple") {
    control = <textarea {...common} rows={5} value={value} aria-describedby={`${id}-help`} onChange={(e) => onChange(e.target.value)} />;
  } else if (field.kind === "boolean") {
    control = <input {...common} type="checkbox" checked={value === "true"} onChange={(e) => onChange(e.target.checked ? "true" : "false")} />;
  } else if (field.kind === "select") {
    control = (
      <select {...common} value={value} onChange={(e) => onChange(e.target.value)}>
        {(field.options ?? []).map((option) => (
          <option key={option.value} value={option.value}>
            {option.labelKey ? translate(option.labelKey, { defaultValue: option.label ?? option.value }) : (option.label ?? option.value)}
          </option>
        ))}
      </select>
    );
  } else {
    control = <input {...common} type={field.kind} value={value} onChange={(e) => onChange(e.target.value)} />;
  }
  return (
    <div className="form-field">
      <label htmlFor={id}>{fieldLabel(field)}</label>
      {control}
      {field.cardinality === "multiple" && (
        <p className="form-field-help" id={`${id}-help`}>
          {t("discovery.repositoryBatchHelp")}
        </p>
      )}
    </div>
  );
}
