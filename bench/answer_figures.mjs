// The answer benchmark's helper (see bench/answer.sh).
//   node answer_figures.mjs texts       the answers for the AI stand-in, as JSON, one case a request
//   node answer_figures.mjs count       how many cases there are
//   node answer_figures.mjs figures AI_TIMES AI_ENDS PROGRAM_STDERR
//       per case: how long after the program had read the last delta the whole answer was on
//       screen, and the longest round trip of a main-page command while the answer streamed
import { readFileSync } from "node:fs";

import { manyBlocks, oneParagraph } from "../ui/bench/answer-texts.mjs";


const cases = [
  { name: "1 MB of many blocks, 10 KB deltas", text: () => manyBlocks(1e6), delta: 10_000 },
  { name: "200 KB paragraph, 1 B deltas", text: () => oneParagraph(2e5), delta: 1 },
];

// "word n ms" lines of a file, n-th first, as [n, ms].
function numbered(path, word) {
  return readFileSync(path, "utf8")
    .split("\n")
    .map((line) => line.split(" "))
    .filter((parts) => parts[0] === word)
    .map((parts) => [Number(parts[1]), Number(parts[2])]);
}

function figures(aiTimes, aiEnds, stderr) {
  const asked = new Map(numbered(aiTimes, "request"));
  const sent = new Map(numbered(aiEnds, "answered"));
  // The core's mark that it has read the whole answer, in the order of the requests.
  const lines = readFileSync(stderr, "utf8").split("\n");
  const read = lines
    .filter((line) => line.startsWith("trace answered "))
    .map((line) => Number(line.split(" ")[3]));
  // The probe's lines, which the engine writes to the same stream.
  const probe = lines
    .map((line) => /varnex-probe (\S+) (\S+) (.*)$/.exec(line))
    .filter(Boolean)
    .map(([, page, what, rest]) => ({ page, what, values: rest.trim().split(" ").map(Number) }));
  const shown = probe.filter((p) => p.page === "overlay" && p.what === "shown").map((p) => p.values[0]);
  const trips = probe.filter((p) => p.page === "main" && p.what === "trips");

  console.log("long answers in the real program (test build, AI stand-in on loopback, as fast as the program reads)");
  console.log(
    `  ${"case".padEnd(36)}${"read for".padStart(10)}${"on screen after".padStart(18)}${"longest main-page".padStart(20)}${"trips".padStart(8)}`,
  );
  console.log(`  ${"".padEnd(36)}${"".padStart(10)}${"the last delta".padStart(18)}${"round trip".padStart(20)}`);
  cases.forEach(({ name }, index) => {
    const n = index + 1;
    const began = asked.get(n);
    const last = read[index];
    const onScreen = shown[index];
    if (began === undefined || last === undefined || onScreen === undefined) {
      console.log(`  ${name.padEnd(36)}  -  (asked ${began ?? "never"}, read ${last ?? "never"}, shown ${onScreen ?? "never"})`);
      return;
    }
    // The round trips of every half second that overlaps the answer's stream and render.
    const during = trips.filter(({ values: [from, to] }) => to >= began && from <= onScreen);
    const longest = Math.max(0, ...during.map(({ values }) => values[3]));
    const count = during.reduce((sum, { values }) => sum + values[2], 0);
    const wire = sent.has(n) ? ` (the stand-in sent its last ${last - sent.get(n)} ms before)` : "";
    console.log(
      `  ${name.padEnd(36)}${`${last - began} ms`.padStart(10)}${`${onScreen - last} ms`.padStart(18)}${`${Math.round(longest)} ms`.padStart(20)}${String(count).padStart(8)}${wire}`,
    );
  });
}

const [command, ...args] = process.argv.slice(2);
if (command === "texts") process.stdout.write(JSON.stringify(cases.map(({ text, delta }) => ({ text: text(), delta }))));
else if (command === "count") console.log(cases.length);
else figures(...args);
