// The page's table of sentences against every code the module and the host can answer
// (module/frame/codes.h, host_errors.h): a code added there without a sentence fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const { knownCodes, sentence, statusSentence, failureLines } = await import(path.join(repo, 'web', 'js', 'texts.js'));

// The values of "kName = N," entries of a header's enums.
function codesOf(file) {
  const text = readFileSync(file, 'utf8');
  return [...text.matchAll(/\bk[A-Za-z]+\s*=\s*(\d+)\s*,/g)].map((m) => Number(m[1]));
}

function find(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      const got = find(p, name);
      if (got) return got;
    } else if (entry.name === name) return p;
  }
  return null;
}

test('every code of the module and the host has a sentence', () => {
  const module = codesOf(path.join(repo, 'module', 'frame', 'codes.h'));
  const host = codesOf(find(path.join(repo, 'host'), 'host_errors.h'));
  assert.ok(module.length > 40 && host.length > 10, `parsed ${module.length} module and ${host.length} host codes`);
  const known = new Set(knownCodes());
  const missing = [...new Set([...module, ...host])].filter((c) => !known.has(c)).sort((a, b) => a - b);
  assert.deepEqual(missing, []);
  for (const c of known) assert.match(sentence(c), new RegExp(`\\(code ${c}\\)$`));
});

test('task statuses and migration failures read as sentences', () => {
  assert.equal(statusSentence('PROCESSING'), 'Copying the folder.');
  assert.equal(statusSentence('SUCCESS'), 'Finished.');
  assert.equal(statusSentence('SOME_NEW_WORD'), 'Status: some new word.');
  assert.deepEqual(failureLines({ fail_shares: ['a', 'b', 'c'], umount_enc: ['a'], not_support: ['b', 'c'] }),
    ['a: this folder is encrypted.', 'b, c: these folders are on a volume without access-control lists.']);
  assert.deepEqual(failureLines({ fail_shares: ['x'] }), ['x: not converted.']);
  assert.deepEqual(failureLines(null), []);
});
