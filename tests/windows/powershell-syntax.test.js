// The PowerShell check itself: the program's two scripts pass, and each kind of fault fails it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { before, test } from 'node:test';

import { powershellParser, scriptFaults } from './powershell-syntax.js';

let parser;
before(async () => {
  parser = await powershellParser();
});

const scriptsFolder = new URL('../../native/src/backend/windows/scripts/', import.meta.url);

test('the inventory and action scripts parse cleanly for Windows PowerShell 5.1', () => {
  for (const name of ['inventory.ps1', 'action.ps1']) {
    assert.deepEqual(scriptFaults(parser, readFileSync(new URL(name, scriptsFolder), 'utf8')), [], name);
  }
});

test('a broken copy of a real script fails the check', () => {
  const script = readFileSync(new URL('action.ps1', scriptsFolder), 'utf8');
  const broken = script.replace('{', '(');
  assert.notEqual(broken, script);
  assert.ok(scriptFaults(parser, broken).length > 0);
});

test('syntax that Windows PowerShell 5.1 lacks is refused', () => {
  const cases = [
    ['pipeline chain &&', "Get-Process && Write-Output 'x'\n"],
    ['pipeline chain ||', "Get-Process || Write-Output 'x'\n"],
    ['null coalescing', '$a = $null ?? 1\n'],
    ['null-coalescing assignment', '$a ??= 1\n'],
    ['null-conditional member', '$c = ${a}?.Name\n'],
    ['ternary', '$b = $true ? 1 : 2\n'],
    ['unclosed block', 'if ($x) { Write-Output 1\n'],
    ['unclosed string', "Write-Output 'x\n"],
  ];
  for (const [label, text] of cases) {
    assert.ok(scriptFaults(parser, text).length > 0, `${label} passed: ${JSON.stringify(text)}`);
  }
});

test('the same statements in 5.1 syntax pass', () => {
  const text = [
    "if (Get-Process) { Write-Output 'x' }",
    '$a = if ($null -eq $b) { 1 } else { $b }',
    '$c = $a.Name',
    "$d = @{ 'k' = 1 }",
    '',
  ].join('\n');
  assert.deepEqual(scriptFaults(parser, text), []);
});
