import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { setUpTexts } from "../../src/i18n/store";

await setUpTexts(["en-US"]);

afterEach(() => {
  cleanup();
  delete window.orvaneBridge;
});
