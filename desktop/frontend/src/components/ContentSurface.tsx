import type { HTMLAttributes, Ref } from "react";

interface Props extends HTMLAttributes<HTMLElement> {
  as?: "div" | "section" | "article";
  ref?: Ref<HTMLDivElement>;
}

export function ContentSurface({ as: Element = "div", className, ...rest }: Props) {
  return <Element className={["content-surface", className].filter(Boolean).join(" ")} {...rest} />;
}
