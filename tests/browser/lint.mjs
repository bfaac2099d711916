// Lints the page's JavaScript, the browser tests and the browser benchmark with the rules of
// eslint.config.mjs (the repository's root is the base of its patterns). Exit 1 on any
// problem; --fix rewrites what the rules can mend (the format).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const eslint = new ESLint({ cwd: root, overrideConfigFile: path.join(here, 'eslint.config.mjs'), fix: process.argv.includes('--fix') });
const results = await eslint.lintFiles(['web/js/**/*.js', 'tests/browser/*.mjs', 'bench/web_folders.mjs']);
if (process.argv.includes('--fix')) await ESLint.outputFixes(results);
const formatter = await eslint.loadFormatter('stylish');
const text = await formatter.format(results);
if (text) console.log(text);
const problems = results.reduce((n, r) => n + r.errorCount + r.warningCount, 0);
console.log(`lint: ${results.length} files, ${problems} problems`);
process.exit(problems ? 1 : 0);
