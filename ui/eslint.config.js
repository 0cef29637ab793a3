// The page's lint: TypeScript's recommended rules and the rules of hooks
// (Preact's hooks follow React's). The WebAssembly source is AssemblyScript,
// which only its own compiler reads.
import { defineConfig, globalIgnores } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default defineConfig([
  globalIgnores(['dist/', 'wasm-out/', 'wasm/yuv_to_rgba.ts']),
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
]);
