// node:test as a test file sees it when it runs as part k of n: the cases are
// numbered in the order the file declares them, and the cases whose number is
// not k modulo n are declared skipped (their bodies never run). Suites and
// hooks are untouched, so every part starts the file's harness.
import * as node_test from "node:test";

export * from "node:test";

const [part, parts] = (process.env.VANTMOOR_UI_PART || "1/1").split("/").map(Number);
if (!(parts >= 1 && part >= 1 && part <= parts)) {
  throw new Error(`VANTMOOR_UI_PART must be "k/n" with 1 <= k <= n, not "${process.env.VANTMOOR_UI_PART}"`);
}

let declared = 0;

function in_this_part(name, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  const mine = declared++ % parts === part - 1;
  return node_test.it(name, mine ? options : { ...options, skip: `part ${part} of ${parts} runs others` }, fn);
}
in_this_part.skip = node_test.it.skip;
in_this_part.todo = node_test.it.todo;
in_this_part.only = node_test.it.only;

export { in_this_part as it, in_this_part as test };
