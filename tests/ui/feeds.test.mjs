// The page's official feed addresses must be the native defaults, byte for byte:
// the page restores them and compares the saved launcher feed with its own copy.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { it } from "node:test";

const program = process.env.VANTMOOR_DEFAULT_FEEDS_PROGRAM;
const script = fs.readFileSync(path.join(process.env.VANTMOOR_UI_DIR, "assets/index-nVM5-Hcl.js"), "utf8");

function page_constant(name) {
  const match = script.match(new RegExp(`^const ${name} = "([^"\\\\]*)";$`, "m"));
  assert.ok(match, `${name} is a plain string constant of the page script`);
  return match[1];
}

it("the page's official feeds equal the native default settings", () => {
  const [release, launcher] = execFileSync(program, { encoding: "utf8" }).split("\n");
  assert.equal(page_constant("OFFICIAL_RELEASE_FEED"), release);
  assert.equal(page_constant("OFFICIAL_LAUNCHER_FEED"), launcher);
  assert.match(release, /^https:\/\/[^/]+\/distribution\/\{channel\}\/feed\.json$/);
  assert.match(launcher, /^https:\/\/[^/]+\/distribution\/launcher\/feed\.json$/);
});
