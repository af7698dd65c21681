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

test('commands, parameters, types and members that 5.1 or .NET Framework 4.x lack are refused', () => {
  const cases = [
    ['ConvertFrom-Json -AsHashtable', '$r = ConvertFrom-Json -InputObject $t -AsHashtable\n'],
    ['ConvertFrom-Json -Depth', '$r = ConvertFrom-Json -InputObject $t -Depth 5\n'],
    ['ConvertFrom-Json -Depth shortened', '$r = $t | ConvertFrom-Json -Dep 5\n'],
    ['ConvertFrom-Json in other letter case', '$r = convertfrom-json $t -ashashtable\n'],
    ['ConvertTo-Json -AsArray', 'ConvertTo-Json -InputObject $a -AsArray\n'],
    ['StringSplitOptions.TrimEntries', "$p = $s.Split(',', [StringSplitOptions]::TrimEntries)\n"],
    ['TrimEntries by name', "$p = $s.Split(',', [System.StringSplitOptions]'RemoveEmptyEntries, TrimEntries')\n"],
    ['System.Text.Json', '$j = [System.Text.Json.JsonSerializer]::Serialize($a)\n'],
    ['Environment.ProcessPath', '$p = [Environment]::ProcessPath\n'],
    ['ForEach-Object -Parallel', '$a | ForEach-Object -Parallel { $_ }\n'],
    ['Join-String', '$a | Join-String -Separator ","\n'],
    ['String.Contains(String, StringComparison)', "if ($id.Contains('/', [StringComparison]::Ordinal)) { throw 'x' }\n"],
    ['String.Contains(Char)', "$c = $id.Contains([char]'/')\n"],
    ['String.StartsWith(Char)', "$c = $id.StartsWith([char]'\\')\n"],
    ['String.EndsWith(Char)', '$c = $id.EndsWith([System.Char]0x5C)\n'],
    ['String.IndexOf(Char, StringComparison)', "$i = $s.IndexOf([char]'x', [StringComparison]::OrdinalIgnoreCase)\n"],
    ['String.Replace(String, String, StringComparison)', "$r = $s.Replace('a', 'b', [System.StringComparison]'Ordinal')\n"],
    ['String.Replace(String, String, Boolean, CultureInfo)', "$r = $s.Replace('a', 'b', $true, $null)\n"],
    ['String.Split(Char, StringSplitOptions)', "$p = $s.Split([char]',', [StringSplitOptions]::RemoveEmptyEntries)\n"],
    ['String.Split(Char, Int32, StringSplitOptions)', "$p = $s.Split([char]',', 2, [StringSplitOptions]::None)\n"],
    ['String.Split(String)', "$p = $s.Split('--')\n"],
    ['String.Split(String, StringSplitOptions)', '$p = $s.split(" - ", [StringSplitOptions]::RemoveEmptyEntries)\n'],
    ['String.Split(String, Int32, StringSplitOptions)', "$p = $s.Split('--', 2, [StringSplitOptions]::None)\n"],
  ];
  for (const [label, text] of cases) {
    const faults = scriptFaults(parser, text);
    assert.equal(faults.length, 1, `${label}: ${JSON.stringify(faults)}`);
    assert.doesNotMatch(faults[0].text, /syntax error|missing/, label);
  }
});

test('the same statements in 5.1 syntax pass', () => {
  const text = [
    "if (Get-Process) { Write-Output 'x' }",
    '$a = if ($null -eq $b) { 1 } else { $b }',
    '$c = $a.Name',
    "$d = @{ 'k' = 1 }",
    '$r = ConvertFrom-Json -InputObject $t',
    '$r = ConvertFrom-Json $t -De',
    'ConvertTo-Json -InputObject $r -Depth 5 -Compress',
    "$p = $s.Split(',', [StringSplitOptions]::RemoveEmptyEntries)",
    "$c = $id.Contains('/') -or $id.StartsWith('\\', [StringComparison]::Ordinal) -or $id.EndsWith([string][char]0x5C)",
    "$i = $s.IndexOf('x', [StringComparison]::Ordinal) + $s.IndexOf([char]'x')",
    "$r = $s.Replace('a', 'b') + $pattern.Replace($s, 'b', 1) + $s.Substring(1).TrimStart()",
    "$p = $s.Split(',') + $s.Split([char[]]'-+') + $s.Split($separator) + [string]::Join('--', $p)",
    '$e = [Environment]::ExpandEnvironmentVariables($p)',
    '$a | ForEach-Object -Process { $_ }',
    '',
  ].join('\n');
  assert.deepEqual(scriptFaults(parser, text), []);
});
