import { useImperativeHandle, useRef, type Ref } from "react";
import { Search, X, iconDefaults } from "./icons";

/** Gives the caller the input; asking before it exists is a programming fault. */
export interface SearchInputHandle {
  input(): HTMLInputElement;
}

interface Props {
  label: string;
  placeholder?: string;
  value: string;
  onChange: (value: string) => void;
  inputRef?: Ref<SearchInputHandle>;
  clearLabel?: string;
  modalFallback?: boolean;
  className?: string;
}

export function PageSearchField({ label, placeholder, value, onChange, inputRef, clearLabel, modalFallback, className }: Props) {
  const input = useRef<HTMLInputElement>(null);
  useImperativeHandle(inputRef, () => ({
    input() {
      if (!input.current) throw new Error("Search input unavailable");
      return input.current;
    },
  }));
  return (
    <div className={["search-field page-search-field", className].filter(Boolean).join(" ")}>
      <label className="page-search-input">
        <Search {...iconDefaults} size={18} />
        <span className="visually-hidden">{label}</span>
        <input
          ref={input}
          type="search"
          value={value}
          placeholder={placeholder}
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          data-modal-fallback={modalFallback ? "" : undefined}
          onChange={(event) => onChange(event.target.value)}
        />
      </label>
      {clearLabel && value !== "" && (
        <button
          type="button"
          className="page-search-clear"
          aria-label={clearLabel}
          onClick={() => {
            onChange("");
            input.current?.focus({ preventScroll: true });
          }}
        >
          <X {...iconDefaults} size={16} />
        </button>
      )}
    </div>
  );
}
