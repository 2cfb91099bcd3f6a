// Entry script: texts first, then the page registry, then the shell in #root.
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "./theme/index.css";
import { analytics } from "./analytics";
import { setUpTexts, texts } from "./i18n/store";
import { pageRegistry } from "./shell/pages";
import { Shell } from "./shell/Shell";

void setUpTexts().then(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("missing #root application mount");
  createRoot(root).render(
    <I18nextProvider i18n={texts}>
      <Shell registry={pageRegistry} analytics={analytics} />
    </I18nextProvider>,
  );
});
