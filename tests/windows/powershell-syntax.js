// Parses PowerShell scripts with the tree-sitter PowerShell grammar and refuses any error or
// missing node, any syntax that Windows PowerShell 5.1 does not have (&& and || between
// pipelines, ??, ??=, ?. and ?[ and the ternary operator all came with PowerShell 7), and the
// commands, parameters, types and members of PowerShell 7 and .NET that 5.1 and .NET Framework 4.x
// lack, so that a script using one cannot pass both the PowerShell 7 suite and this check.
// Usage: node --liftoff-only tests/windows/powershell-syntax.js SCRIPT...
// Prints one line per fault ("file:line:column: text") and exits 1 when there was any.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { Language, Parser } from 'web-tree-sitter';

const require = createRequire(import.meta.url);

// Node types of the grammar that only PowerShell 7 syntax produces (its pipeline_chain wraps every
// pipeline, so the chain operators are found by their tokens below).
const newerThanWindowsPowerShell = new Map([['ternary_expression', 'the ternary operator needs PowerShell 7']]);
// Operator tokens that only PowerShell 7 has.
const newerOperators = new Map([
  ['&&', 'the pipeline chain operator && needs PowerShell 7'],
  ['||', 'the pipeline chain operator || needs PowerShell 7'],
  ['??', 'the null-coalescing operator ?? needs PowerShell 7'],
  ['??=', 'the null-coalescing assignment ??= needs PowerShell 7'],
  ['?.', 'the null-conditional member access ?. needs PowerShell 7'],
  ['?[', 'the null-conditional index ?[ needs PowerShell 7'],
]);

// Parameters that came with PowerShell 6 or 7, by command, beside the parameters 5.1 has for the
// same command (a parameter may be written as any unambiguous beginning of its name, so a short form
// is refused only when it cannot name one of 5.1's).
const commonParameters = ['Verbose', 'Debug', 'ErrorAction', 'WarningAction', 'InformationAction', 'ErrorVariable',
  'WarningVariable', 'InformationVariable', 'OutVariable', 'OutBuffer', 'PipelineVariable'];
const newerParameters = new Map([
  ['convertfrom-json', { newer: ['AsHashtable', 'Depth', 'NoEnumerate', 'DateKind'], older: ['InputObject'] }],
  ['convertto-json', { newer: ['AsArray', 'EnumsAsStrings', 'EscapeHandling'], older: ['InputObject', 'Depth', 'Compress'] }],
  ['get-content', { newer: ['AsByteStream'], older: ['Path', 'LiteralPath', 'ReadCount', 'TotalCount', 'Tail', 'Filter',
    'Include', 'Exclude', 'Force', 'Credential', 'Delimiter', 'Wait', 'Raw', 'Encoding', 'Stream'] }],
  ['set-content', { newer: ['AsByteStream'], older: ['Path', 'LiteralPath', 'Value', 'PassThru', 'Filter', 'Include',
    'Exclude', 'Force', 'Credential', 'WhatIf', 'Confirm', 'NoNewline', 'Encoding', 'Stream'] }],
  ['foreach-object', { newer: ['Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace'],
    older: ['InputObject', 'Begin', 'Process', 'End', 'RemainingScripts', 'MemberName', 'ArgumentList'] }],
]);
// Commands that only PowerShell 6 or 7 has.
const newerCommands = new Set(['join-string', 'test-json', 'get-error', 'convertfrom-markdown', 'remove-alias',
  'get-uptime', 'clear-recyclebin'].map((name) => name.toLowerCase()));
// .NET types that .NET Framework 4.x lacks, and members it lacks on types it has.
const newerTypes = [/^(System\.)?Text\.Json(\.|$)/i, /^(System\.Runtime\.InteropServices\.)?NativeLibrary$/i,
  /^(System\.)?HashCode$/i, /^(System\.)?(Range|Index)$/i];
const newerMembers = [
  [/^(System\.)?StringSplitOptions$/i, 'TrimEntries'],
  [/^(System\.)?Environment$/i, 'ProcessPath'],
  [/^(System\.)?Math$/i, 'Clamp'],
  [/^(System\.)?(IO\.)?Path$/i, 'GetRelativePath'],
  [/^(System\.)?String$/i, 'Create'],
];
// Overloads of string methods that came with .NET Core and are not in .NET Framework 4.x, each by
// the method's name and the arguments that choose it in PowerShell 7 (see argumentKind; null for
// any argument). Windows PowerShell 5.1 finds no such overload, or converts the arguments to fit
// an older one that answers otherwise: Split('--') splits at each "-" there, and StartsWith(String)
// compares by culture where StartsWith(Char) compares ordinally. Only arguments whose type shows
// in the text are told apart: a variable may hold anything.
const newerStringOverloads = [
  ['Contains', ['char'], 'Contains(Char)'],
  ['Contains', [null, null], 'Contains(String, StringComparison)'],
  ['StartsWith', ['char'], 'StartsWith(Char)'],
  ['EndsWith', ['char'], 'EndsWith(Char)'],
  ['IndexOf', ['char', 'comparison'], 'IndexOf(Char, StringComparison)'],
  ['Replace', [null, null, 'comparison'], 'Replace(String, String, StringComparison)'],
  ['Replace', [null, null, 'boolean', null], 'Replace(String, String, Boolean, CultureInfo)'],
  ['Split', ['char', 'options'], 'Split(Char, StringSplitOptions)'],
  ['Split', ['char', null, 'options'], 'Split(Char, Int32, StringSplitOptions)'],
  ['Split', ['text'], 'Split(String)'],
  ['Split', ['text', 'options'], 'Split(String, StringSplitOptions)'],
  ['Split', ['text', null, 'options'], 'Split(String, Int32, StringSplitOptions)'],
];

function parameterFault(commandName, written) {
  const entry = newerParameters.get(commandName.toLowerCase());
  const name = written.replace(/^-/, '').replace(/:.*$/, '').toLowerCase();
  if (!entry || name === '') return null;
  const starts = (full) => full.toLowerCase().startsWith(name);
  const newer = entry.newer.find(starts);
  if (!newer || entry.older.concat(commonParameters).some(starts)) return null;
  return `${commandName} -${newer} needs PowerShell 7`;
}

// What an argument's text shows of its type: 'char' for a [char] cast, 'comparison' and 'options'
// for a StringComparison or StringSplitOptions value, 'boolean' for $true or $false, 'text' for a
// literal text of more than one character; 'other' for anything else.
function argumentKind(argument) {
  let node = argument;
  while (node.childCount === 1 && node.type !== 'string_literal') node = node.children[0];
  const type = (node.type === 'cast_expression' || node.type === 'member_access')
    ? node.children.find((child) => child.type === 'type_literal')?.children.find((child) => child.type === 'type_spec')?.text ?? ''
    : '';
  if (node.type === 'cast_expression' && /^(System\.)?Char$/i.test(type)) return 'char';
  if (/^(System\.)?StringComparison$/i.test(type)) return 'comparison';
  if (/^(System\.)?StringSplitOptions$/i.test(type)) return 'options';
  if (node.type === 'variable' && /^\$(true|false)$/i.test(node.text)) return 'boolean';
  const literal = node.type === 'string_literal' ? node.text.slice(1, -1) : '';
  return literal.length > 1 && !/[$`]/.test(literal) ? 'text' : 'other';
}

// The newer string overload that an instance method call chooses, if any.
function newerOverload(call) {
  if (!call.children.some((child) => child.type === '.')) return null;
  const name = call.children.find((child) => child.type === 'member_name')?.text.toLowerCase();
  const list = call.children.find((child) => child.type === 'argument_list')
    ?.children.find((child) => child.type === 'argument_expression_list');
  const kinds = (list?.children ?? []).filter((child) => child.type === 'argument_expression').map(argumentKind);
  const row = newerStringOverloads.find(([method, wanted]) => method.toLowerCase() === name &&
    wanted.length === kinds.length && wanted.every((kind, i) => kind === null || kind === kinds[i]));
  return row ? row[2] : null;
}

// The faults of PowerShell 7 and .NET that one node shows, if any.
function newerApiFault(node) {
  if (node.type === 'command') {
    const name = node.childForFieldName?.('command_name') ?? node.children.find((child) => child.type === 'command_name');
    if (!name) return [];
    if (newerCommands.has(name.text.toLowerCase())) return [[node, `${name.text} needs PowerShell 7`]];
    const elements = node.children.find((child) => child.type === 'command_elements');
    return (elements?.children ?? [])
      .filter((child) => child.type === 'command_parameter')
      .map((parameter) => [parameter, parameterFault(name.text, parameter.text)])
      .filter(([, text]) => text);
  }
  if (node.type === 'type_literal') {
    const type = node.children.find((child) => child.type === 'type_spec')?.text ?? '';
    if (newerTypes.some((pattern) => pattern.test(type))) return [[node, `[${type}] is not in .NET Framework 4.x`]];
    const access = node.parent;
    const member = access?.type === 'member_access' ? access.children.find((child) => child.type === 'member_name')?.text : null;
    const missing = member && newerMembers.find(([pattern, name]) => pattern.test(type) && name.toLowerCase() === member.toLowerCase());
    if (missing) return [[access, `[${type}]::${member} is not in .NET Framework 4.x`]];
  }
  if (node.type === 'invokation_expression') {
    const overload = newerOverload(node);
    if (overload) return [[node, `String.${overload} is not in .NET Framework 4.x`]];
  }
  // An enumeration value given by name, as in [StringSplitOptions]'TrimEntries'.
  if (node.type === 'string_literal' && /\bTrimEntries\b/i.test(node.text)) {
    return [[node, 'StringSplitOptions.TrimEntries is not in .NET Framework 4.x']];
  }
  return [];
}

export async function powershellParser() {
  await Parser.init();
  const language = await Language.load(require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm'));
  const parser = new Parser();
  parser.setLanguage(language);
  return parser;
}

// The faults of one script text, each { row, column, text }, rows and columns from 1.
export function scriptFaults(parser, text) {
  const tree = parser.parse(text);
  const faults = [];
  const fault = (node, message) =>
    faults.push({ row: node.startPosition.row + 1, column: node.startPosition.column + 1, text: message });
  const cursor = tree.walk();
  let more = true;
  while (more) {
    const node = cursor.currentNode;
    if (node.isError) fault(node, `syntax error near ${JSON.stringify(node.text.slice(0, 40))}`);
    else if (node.isMissing) fault(node, `missing ${node.type}`);
    else if (newerThanWindowsPowerShell.has(node.type)) fault(node, newerThanWindowsPowerShell.get(node.type));
    else if (!node.isNamed && newerOperators.has(node.type)) fault(node, newerOperators.get(node.type));
    else if (node.isNamed && node.childCount === 0 && newerOperators.has(node.text)) fault(node, newerOperators.get(node.text));
    for (const [where, text] of newerApiFault(node)) fault(where, text);
    if (cursor.gotoFirstChild()) continue;
    while (!cursor.gotoNextSibling()) {
      if (!cursor.gotoParent()) {
        more = false;
        break;
      }
    }
  }
  tree.delete();
  return faults;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node --liftoff-only tests/windows/powershell-syntax.js SCRIPT...');
    process.exit(64);
  }
  const parser = await powershellParser();
  let failed = false;
  for (const file of files) {
    for (const { row, column, text } of scriptFaults(parser, readFileSync(file, 'utf8'))) {
      console.log(`${file}:${row}:${column}: ${text}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
}
