// ESLint for the web control end's page: its scripts run in the browser as plain scripts (not
// modules), each wrapped in its own function, and share nothing but what they put on window.
// The browser tests (and the icon maker) are Node modules, parts of which run in the page.
import js from '@eslint/js';

const browser = Object.fromEntries(
  ['window', 'document', 'navigator', 'location', 'console', 'fetch', 'AbortController', 'Headers',
   'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'ResizeObserver',
   'getComputedStyle', 'matchMedia', 'Node', 'Element', 'HTMLElement', 'Event', 'URL', 'URLSearchParams',
   'performance', 'getSelection', 'TextEncoder', 'TextDecoder', 'sessionStorage', 'localStorage']
    .map((name) => [name, 'readonly']));
const node = Object.fromEntries(
  ['process', 'console', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Buffer', 'URL',
   'fetch', 'AbortController', 'performance', 'document', 'window', 'getComputedStyle', 'getSelection',
   'navigator', 'location', 'requestAnimationFrame', 'Event']
    .map((name) => [name, 'readonly']));

const strict = {
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  eqeqeq: ['error', 'always'],
  'no-var': 'error',
  'prefer-const': 'error',
  'no-implicit-globals': 'error',
  'no-shadow': 'error',
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
  'no-throw-literal': 'error',
  'no-self-compare': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
  'no-constant-binary-expression': 'error',
  'require-atomic-updates': 'off',
};

export default [
  {
    files: ['src/web/page/**/*.js'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: browser },
    rules: { ...js.configs.recommended.rules, ...strict, strict: ['error', 'global'] },
  },
  {
    files: ['tests/web/**/*.mjs', 'scripts/*.mjs'],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: node },
    rules: { ...js.configs.recommended.rules, ...strict },
  },
  { ignores: ['**/node_modules/**'] },
];
