// Module resolution hook of run_part.mjs: a test file's "node:test" is
// part_of_tests.mjs; every other import, that module's own included, resolves
// as usual.
const PART_API = new URL("./part_of_tests.mjs", import.meta.url).href;

export async function resolve(specifier, context, next) {
  if (specifier === "node:test" && context.parentURL?.endsWith(".test.mjs")) {
    return { url: PART_API, shortCircuit: true };
  }
  return next(specifier, context);
}
