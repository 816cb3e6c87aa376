// The long answers both answer benchmarks stream: the page bench (answer-stream.mjs) and the one in
// the real program (bench/answer_figures.mjs). Each ends with `end`, by which a probe knows that
// the whole answer is on screen.
const end = "Das ist das ENDE-DER-ANTWORT.\n";

// What a model writes when it goes on: sections of prose, lists, code and tables.
export function manyBlocks(bytes) {
  const parts = [];
  let length = 0;
  for (let n = 1; length < bytes; n++) {
    const section =
      `## Abschnitt ${n}\n\nDer Bildschirm zeigt einen **Editor** mit der Datei \`main-${n}.cpp\`; ` +
      `daneben läuft ein Terminal, in dem gerade ein Build durchläuft. Die Warnung in Zeile ${n} ` +
      `betrifft eine ungenutzte Variable, die sich [hier](https://example.org/${n}) nachlesen lässt.\n\n` +
      `- erster Punkt zu ${n}\n- zweiter Punkt mit *Betonung*\n  - eingerückt\n- dritter Punkt\n\n` +
      "```cpp\n" +
      `int main() {\n    int unused_${n} = ${n};\n    return 0;\n}\n` +
      "```\n\n" +
      `| Spalte | Wert |\n|---|--:|\n| a${n} | ${n} |\n| b${n} | ${n * 2} |\n\n` +
      `> Ein Zitat aus Abschnitt ${n}, das über\n> zwei Zeilen geht.\n\n`;
    parts.push(section);
    length += section.length;
  }
  return parts.join("") + end;
}

// One paragraph with no blank line in it: soft line breaks and inline markup only.
export function oneParagraph(bytes) {
  const lines = [];
  let length = 0;
  for (let n = 1; length < bytes; n++) {
    const line = `Satz ${n} beschreibt den **Editor** mit \`datei-${n}.ts\`, siehe [Doku](https://example.org/${n}) und *mehr*.\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join("") + end;
}
