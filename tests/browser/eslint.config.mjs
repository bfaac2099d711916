// Lint and format rules of the page's JavaScript (web/js), the browser tests and the
// browser benchmark: `npx eslint` here (scripts/test runs it).
import js from '@eslint/js';

const browser = {
  window: 'readonly', document: 'readonly', location: 'readonly', history: 'readonly', sessionStorage: 'readonly',
  fetch: 'readonly', URL: 'readonly', URLSearchParams: 'readonly', FormData: 'readonly', Node: 'readonly', Event: 'readonly',
  TextEncoder: 'readonly', Intl: 'readonly', setTimeout: 'readonly', clearTimeout: 'readonly', setInterval: 'readonly',
  clearInterval: 'readonly', getComputedStyle: 'readonly', performance: 'readonly', MutationObserver: 'readonly', requestAnimationFrame: 'readonly',
};
const node = { process: 'readonly', console: 'readonly', Buffer: 'readonly', setTimeout: 'readonly', clearTimeout: 'readonly', fetch: 'readonly', URLSearchParams: 'readonly' };
const style = {
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-var': 'error',
  'prefer-const': 'error',
  eqeqeq: ['error', 'always'],
  semi: ['error', 'always'],
  quotes: ['error', 'single', { avoidEscape: true, allowTemplateLiterals: true }],
  indent: ['error', 2, { SwitchCase: 1, ignoredNodes: ['CallExpression > ArrowFunctionExpression', 'ConditionalExpression'], flatTernaryExpressions: true }],
  'comma-dangle': ['error', 'always-multiline'],
  'no-trailing-spaces': 'error',
  'eol-last': 'error',
  'max-len': ['error', { code: 200 }],
};

export default [
  { ignores: ['**/node_modules/**', 'build/**', 'demo/**'] },
  { files: ['web/js/**/*.js'], ...js.configs.recommended, languageOptions: { sourceType: 'module', globals: browser } },
  { files: ['web/js/**/*.js'], rules: style },
  {
    files: ['tests/browser/**/*.mjs', 'bench/**/*.mjs'], ...js.configs.recommended,
    languageOptions: { sourceType: 'module', globals: { ...node, ...browser } },
  },
  { files: ['tests/browser/**/*.mjs', 'bench/**/*.mjs'], rules: style },
];
