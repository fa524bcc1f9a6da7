/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The page is served from the shell's own origin under a strict content-security policy: everything it needs
// lives in dist/ (no CDN, no web fonts) and no script is written inline into index.html.
export default defineConfig({
  plugins: [react()],
  base: "/",
  server: { port: 1430, strictPort: true },
  preview: { port: 1430, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test-setup.ts"],
    testTimeout: 20_000,
    restoreMocks: true,
  },
});
