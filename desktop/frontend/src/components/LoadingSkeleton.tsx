export function LoadingSkeleton({ label }: { label: string }) {
  return (
    <div className="page-query-skeleton" role="status" aria-live="polite" aria-label={label}>
      <span className="page-query-skeleton-label">{label}</span>
      <span className="page-query-skeleton-bar" />
      <span className="page-query-skeleton-bar" />
      <span className="page-query-skeleton-bar" />
    </div>
  );
}
