import type { ReactNode } from "react";

interface Props {
  title: ReactNode;
  description?: ReactNode;
  trailing?: ReactNode;
  className?: string;
}

export function PageHeader({ title, description, trailing, className }: Props) {
  return (
    <header className={["page-header page-header-shared", className].filter(Boolean).join(" ")}>
      <div className="page-header-text">
        <h1>{title}</h1>
        {description !== undefined && <p>{description}</p>}
      </div>
      {trailing}
    </header>
  );
}
