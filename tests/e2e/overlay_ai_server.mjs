// A loopback stand-in for the Responses endpoint for the overlay's end-to-end run: streams a
// fixed Markdown answer in pieces and logs, per request, the size of the PNG it was sent and the
// last question. Writes its port to the file given as the first argument. With a third argument N,
// the answer is N pieces of 10,000 bytes of Markdown sent as fast as the connection takes them,
// piece k ending with "Teil k." A third argument that is no number names a JSON file with a list
// of answers: request n gets the n-th, when there is one. An answer given as {"text", "delta"}
// comes in pieces of that many characters, as fast as the connection takes them.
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
// VARNEX_AI_IMAGES names a folder that gets the PNG of request n as request-<n>.png.
const imagesDir = process.env.VARNEX_AI_IMAGES;
const closedFile = process.env.VARNEX_AI_CLOSED;
// VARNEX_AI_ENDS names a file that gets "answered <n> <ms since epoch>" once request n's answer
// has all been sent.
const endsFile = process.env.VARNEX_AI_ENDS;
let count = 0;

function sentPng(body) {
  const match = /data:image\/png;base64,([A-Za-z0-9+/=]+)/.exec(body);
  return match ? Buffer.from(match[1], "base64") : null;
}

function pngSize(png) {
  return png ? `${png.readUInt32BE(16)}x${png.readUInt32BE(20)}` : "none";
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
    const png = sentPng(body);
    if (imagesDir && png) writeFileSync(`${imagesDir}/request-${number}.png`, png);
    const texts = [...body.matchAll(/"text":"((?:[^"\\]|\\.)*)"/g)].map((m) => JSON.parse(`"${m[1]}"`));
    appendFileSync(logFile, `request ${count} ${request.method} ${request.url} image ${pngSize(png)} last ${JSON.stringify(texts.at(-1) ?? "")}\n`);
    const given = answers[count - 1];
    response.writeHead(200, { "content-type": "text/event-stream" });
    if (typeof given === "object" && given !== null) return void streamFast(response, given.text, given.delta, number);
    const answer = given ?? `## Antwort ${count}\n\nAuf dem Bildschirm ist ein **Testbild** zu sehen.\n\n- erster Punkt\n- zweiter Punkt\n`;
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
        answered(number);
      }
    };
    next();
  });
});

function answered(number) {
  if (endsFile) appendFileSync(endsFile, `answered ${number} ${Date.now()}\n`);
}

function streamFast(response, text, delta, number) {
  let at = 0;
  const next = () => {
    while (at < text.length) {
      const piece = { type: "response.output_text.delta", delta: text.slice(at, at + delta) };
      at += delta;
      if (!response.write(`event: response.output_text.delta\ndata: ${JSON.stringify(piece)}\n\n`)) {
        return void response.once("drain", next);
      }
    }
    const done = { type: "response.completed", response: { status: "completed" } };
    response.end(`event: response.completed\ndata: ${JSON.stringify(done)}\n\n`);
    answered(number);
  };
  response.on("error", () => {});
  next();
}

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
