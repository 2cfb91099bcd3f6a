import type { HTMLAttributes } from "react";

interface Props extends HTMLAttributes<HTMLElement> {
  as?: "div" | "section" | "article";
}

export function ContentSurface({ as: Element = "div", className, ...rest }: Props) {
  return <Element className={["content-surface", className].filter(Boolean).join(" ")} {...rest} />;
}
