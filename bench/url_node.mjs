// Node's `new URL()` over the corpora of bench/url_bench.cpp, for
// scripts/bench-url to compare with. Prints one JSON object:
// {"urltestdata": URLs per second, "navigation": URLs per second}.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const testdataPath = process.argv[2] ?? join(here, "../tests/data/wpt-url/urltestdata.json");
const navigationPath = process.argv[3] ?? join(here, "data/navigation_urls.txt");

// The same selection as url_bench.cpp: every case whose base (if any) parses.
const urltestdata = JSON.parse(readFileSync(testdataPath, "utf8"))
  .filter((c) => typeof c === "object" && "input" in c)
  .filter((c) => c.base === null || URL.canParse(c.base))
  .map((c) => ({ input: c.input, base: c.base === null ? undefined : new URL(c.base) }));

const navigation = readFileSync(navigationPath, "utf8")
  .split("\n")
  .filter((line) => line !== "" && !line.startsWith("#"))
  .map((line) => ({ input: line, base: undefined }));

let sink = 0;
function pass(cases) {
  for (const { input, base } of cases) {
    try {
      sink += new URL(input, base).href.length;
    } catch {
      sink += 1;
    }
  }
}

// CPU time of this process, as Google Benchmark counts for url_bench, so
// that other work on the machine weighs on both sides alike.
function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

function urlsPerSecond(cases, seconds = 1.0) {
  for (let i = 0; i < 50; ++i) pass(cases); // let the JIT settle
  let best = 0;
  for (let repetition = 0; repetition < 3; ++repetition) {
    let passes = 0;
    const start = cpuSeconds();
    let elapsed = 0;
    while (elapsed < seconds) {
      pass(cases);
      ++passes;
      elapsed = cpuSeconds() - start;
    }
    best = Math.max(best, (passes * cases.length) / elapsed);
  }
  return best;
}

const result = {
  urltestdata: urlsPerSecond(urltestdata),
  navigation: urlsPerSecond(navigation),
  sink,
};
console.log(JSON.stringify(result));
