import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";

// ORVANE_FRONTEND_ENTRY=fixture builds the test-only page of shared components instead of the product page.
const fixture = process.env.ORVANE_FRONTEND_ENTRY === "fixture";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.ORVANE_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: fixture
        ? {
            index: resolve(import.meta.dirname, "tests/pages/fixture/index.html"),
            shell: resolve(import.meta.dirname, "tests/pages/fixture/shell.html"),
          }
        : { index: resolve(import.meta.dirname, "index.html") },
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  server: { host: "127.0.0.1", port: 1430, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["tests/components/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/harness/setup.ts"],
    css: false,
    // Each test file runs in a fresh context of a long-lived thread: loading jsdom (2.5 s) once per
    // thread instead of once per file took the suite from 150 s of CPU to 65 s. Two threads are enough:
    // on a busy machine many workers starting at once miss the runner's fixed start-up limit.
    pool: "vmThreads",
    maxWorkers: 2,
    testTimeout: 60000,
  },
});
