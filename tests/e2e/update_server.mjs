// A loopback HTTPS stand-in for the release server of the update end-to-end run: serves the files
// of one folder, read afresh at every request so the test can swap the manifest or the artefact,
// and logs each request. Arguments: folder, certificate, key, port file, request log.
import { createServer } from "node:https";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

const [folder, certificate, key, portFile, logFile] = process.argv.slice(2);

const server = createServer({ cert: readFileSync(certificate), key: readFileSync(key) }, (request, response) => {
  // Only plain names inside the folder: nothing else on the machine is served.
  const name = basename(decodeURIComponent(new URL(request.url, "https://127.0.0.1").pathname));
  let body;
  try {
    body = readFileSync(join(folder, name));
  } catch {
    body = null;
  }
  appendFileSync(logFile, `${request.method} /${name} ${body ? 200 : 404}\n`);
  if (!body) {
    response.writeHead(404, { "content-type": "text/plain" });
    response.end("not found");
    return;
  }
  response.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
  response.end(body);
});

server.listen(0, "127.0.0.1", () => writeFileSync(portFile, String(server.address().port)));
