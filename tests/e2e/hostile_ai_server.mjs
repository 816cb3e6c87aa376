// A loopback stand-in for the Responses endpoint that answers each request with the stream named
// in a control file (read afresh per request): broken streams of several kinds, or a good answer.
// Logs one line per request ("request N <case>"). Writes its port to the file given first.
//   node hostile_ai_server.mjs <port file> <log file> <case file>
import { createServer } from "node:http";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";

const [portFile, logFile, caseFile] = process.argv.slice(2);
let count = 0;

const event = (value) => `event: ${value.type}\ndata: ${JSON.stringify(value)}\n\n`;
const delta = (text) => event({ type: "response.output_text.delta", delta: text });
const completed = event({ type: "response.completed", response: { status: "completed" } });

// Each case writes its chunks with a pause between them, so they reach the program apart.
const cases = {
  good: (n) => [delta(`## Antwort ${n}\n\nAuf dem Bildschirm ist ein **Testbild** `), delta("zu sehen.\n"), completed],
  // Bytes that are no UTF-8 inside a line.
  stray_bytes: () => [delta("Anfang "), Buffer.from([0x64, 0x61, 0x74, 0x61, 0x3a, 0x20, 0xff, 0xfe, 0xc3, 0x0a, 0x0a])],
  // A character of two bytes split across two chunks is one character: this stream is good.
  split_character: (n) => {
    const bytes = Buffer.from(delta(`Antwort ${n}: Grüße`));
    const cut = bytes.indexOf(0xc3) + 1;
    return [bytes.subarray(0, cut), bytes.subarray(cut), completed];
  },
  // A data line of megabytes whose string never ends.
  long_line: () => [delta("Anfang "), `data: {"type":"response.output_text.delta","delta":"${"x".repeat(3 << 20)}\n\n`],
  // Nesting far deeper than any answer has.
  deep_nesting: () => [`data: ${"[".repeat(200000)}${"]".repeat(200000)}\n\n`],
  unknown_events: () => [
    event({ type: "response.created", response: {} }),
    event({ type: "response.wunderbar", x: [1, 2] }),
    "event: seltsam\ndata: 42\n\n",
  ],
  // The server goes away in the middle of an event.
  close_mid_event: () => [delta("Anfang "), 'event: response.output_text.delta\ndata: {"type":"response.out', null],
};

const server = createServer((request, response) => {
  request.resume();
  request.on("end", () => {
    count += 1;
    const name = readFileSync(caseFile, "utf8").trim();
    appendFileSync(logFile, `request ${count} ${name}\n`);
    const chunks = cases[name](count);
    response.writeHead(200, { "content-type": "text/event-stream" });
    let index = 0;
    const next = () => {
      if (index >= chunks.length) return response.end();
      const chunk = chunks[index++];
      if (chunk === null) return response.socket.destroy();
      response.write(chunk);
      setTimeout(next, 60);
    };
    next();
  });
});

server.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(server.address().port)));
