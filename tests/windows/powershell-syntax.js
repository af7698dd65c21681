// Parses PowerShell scripts with the tree-sitter PowerShell grammar and refuses any error or
// missing node, and any syntax that Windows PowerShell 5.1 does not have: && and || between
// pipelines, ??, ??=, ?. and ?[ and the ternary operator all came with PowerShell 7.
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
