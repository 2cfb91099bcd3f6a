// Entry script: texts first, then the window's content. The application shell mounts here.
import { createRoot } from "react-dom/client";
import { I18nextProvider, useTranslation } from "react-i18next";
import "./theme/index.css";
import { ProductMark } from "./components";
import { setUpTexts, texts } from "./i18n/store";

function Prelude() {
  const { t } = useTranslation();
  return (
    <div className="app-window is-prelude">
      <header className="titlebar">
        <ProductMark className="product-star" />
        <span className="titlebar-name">{t("appName")}</span>
      </header>
    </div>
  );
}

void setUpTexts().then(() => {
  createRoot(document.getElementById("root")!).render(
    <I18nextProvider i18n={texts}>
      <Prelude />
    </I18nextProvider>,
  );
});
