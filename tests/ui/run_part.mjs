// Preloaded (node --import) when a test file runs as one of several parts, as
// VANTMOOR_UI_PART ("2/4") names: the file's own `import ... from "node:test"`
// then receives part_of_tests.mjs, whose `it` runs every n-th case only. The
// test files stay as they are; each part is a CTest entry of its own with its
// own time limit, and the parts run side by side.
import { register } from "node:module";

register("./part_hooks.mjs", import.meta.url);
