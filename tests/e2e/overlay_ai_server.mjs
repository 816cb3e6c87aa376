// A loopback stand-in for the Responses endpoint for the overlay's end-to-end run: streams a
// fixed Markdown answer in pieces and logs, per request, the size of the PNG it was sent and the
// last question. Writes its port to the file given as the first argument. With a third argument N,
// the answer is N pieces of 10,000 bytes of Markdown sent as fast as the connection takes them,
// piece k ending with "Teil k." A third argument that is no number names a JSON file with a list
// of answers: request n gets the n-th, when there is one.
import { createServer } from "node:http";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";

const [portFile, logFile, third] = process.argv.slice(2);
const longPieces = third && /^[0-9]+$/.test(third) ? third : undefined;
const answers = third && !longPieces ? JSON.parse(readFileSync(third, "utf8")) : [];
// VARNEX_AI_TIMES names a file that gets "request <n> <ms since epoch>" the moment each request
// body has arrived (for the road benchmark). VARNEX_AI_CLOSED names a file that gets "closed <n>"
// when the program drops request n's connection before its answer has ended.
const timesFile = process.env.VARNEX_AI_TIMES;
// VARNEX_AI_AUTH names a file that gets "request <n> <authorization header>" for each request.
const authFile = process.env.VARNEX_AI_AUTH;
const closedFile = process.env.VARNEX_AI_CLOSED;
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
    const number = count;
    if (timesFile) appendFileSync(timesFile, `request ${count} ${Date.now()}\n`);
    if (authFile) appendFileSync(authFile, `request ${count} ${request.headers.authorization ?? "none"}\n`);
    response.on("close", () => {
      if (!response.writableEnded && closedFile) appendFileSync(closedFile, `closed ${number}\n`);
    });
    const texts = [...body.matchAll(/"text":"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`));
    appendFileSync(logFile, `request ${count} ${request.method} ${request.url} image ${pngSize(body)} last ${JSON.stringify(texts.at(-1) ?? "")}\n`);
    const answer = answers[count - 1] ?? `## Antwort ${count}\n\nAuf dem Bildschirm ist ein **Testbild** zu sehen.\n\n- erster Punkt\n- zweiter Punkt\n`;
    response.writeHead(200, { "content-type": "text/event-stream" });
    if (longPieces) return void streamLong(response, Number(longPieces));
    const pieces = answer.match(/[\s\S]{1,12}/g);
    let index = 0;
    const next = () => {
      if (response.destroyed) return;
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

function longPiece(k) {
  const end = `Teil ${k}.\n\n`;
  let text = "";
  for (let line = 1; text.length < 10_000 - end.length - 80; line++) text += `Zeile ${line} von Teil ${k} mit **fettem** Text und \`Code\`.\n\n`;
  return text + "x".repeat(10_000 - end.length - text.length) + end;
}

function streamLong(response, count) {
  let k = 0;
  const next = () => {
    while (k < count) {
      const delta = { type: "response.output_text.delta", delta: longPiece(++k) };
      if (!response.write(`event: response.output_text.delta\ndata: ${JSON.stringify(delta)}\n\n`)) {
        return void response.once("drain", next);
      }
    }
    const done = { type: "response.completed", response: { status: "completed" } };
    response.end(`event: response.completed\ndata: ${JSON.stringify(done)}\n\n`);
  };
  response.on("error", () => {});
  next();
}

server.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(server.address().port)));
