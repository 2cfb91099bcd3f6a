import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { setUpTexts } from "../../src/i18n/store";

await setUpTexts(["en-US"]);

// Waiting limits only: a loaded machine may take seconds to render what a test waits for.
configure({ asyncUtilTimeout: 15000 });

afterEach(() => {
  cleanup();
  delete window.orvaneBridge;
});
