// A loopback stand-in for the Responses endpoint for the overlay's end-to-end run: streams a
// fixed Markdown answer in pieces and logs, per request, the size of the PNG it was sent and the
// last question. Writes its port to the file given as the first argument.
import { createServer } from "node:http";
import { appendFileSync, writeFileSync } from "node:fs";

const [portFile, logFile] = process.argv.slice(2);
let count = 0;

function pngSize(body) {
  const match = /data:image\/png;base64,([A-Za-z0-9+/=]+)/.exec(body);
  if (!match) return "none";
  const png = Buffer.from(match[1], "base64");
  return `${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`;
}

const server = createServer((request, response) => {
  let body = "";
  request.setEncoding("utf8");
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    count += 1;
    const texts = [...body.matchAll(/"text":"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`));
    appendFileSync(logFile, `request ${count} ${request.method} ${request.url} image ${pngSize(body)} last ${JSON.stringify(texts.at(-1) ?? "")}\n`);
    const answer = `## Antwort ${count}\n\nAuf dem Bildschirm ist ein **Testbild** zu sehen.\n\n- erster Punkt\n- zweiter Punkt\n`;
    response.writeHead(200, { "content-type": "text/event-stream" });
    const pieces = answer.match(/[\s\S]{1,12}/g);
    let index = 0;
    const next = () => {
      if (index < pieces.length) {
        const delta = { type: "response.output_text.delta", delta: pieces[index++] };
        response.write(`event: response.output_text.delta\ndata: ${JSON.stringify(delta)}\n\n`);
        setTimeout(next, 40);
      } else {
        const done = { type: "response.completed", response: { status: "completed" } };
        response.end(`event: response.completed\ndata: ${JSON.stringify(done)}\n\n`);
      }
    };
    next();
  });
});

server.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(server.address().port)));
