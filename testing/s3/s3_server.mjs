// A local S3 endpoint for tests: the npm package s3rver behind a small
// loopback front that adds the two rules s3rver lacks:
//  - SigV4 verification. s3rver accepts any version-4 signature, so the
//    front checks each request's Authorization header (and its payload
//    hash) against the key pair S3RVER / S3RVER, and the session token when
//    one is required; a mismatch is 403 SignatureDoesNotMatch.
//  - If-Match on PUT. A PUT carrying If-Match is answered 412
//    PreconditionFailed unless the object's current ETag equals it (404
//    NoSuchKey when there is no object). PUTs of one key are serialised, so
//    check and write are one step.
//  - Keys with "." or ".." segments. s3rver stores keys as file paths, which
//    resolves such segments away; real S3 keeps them. The front holds these
//    objects itself (PUT, GET, and their place in ListObjectsV2 answers), so
//    a client can meet them as it would on S3. Such a key that is not held
//    is 404 NoSuchKey.
// Everything else is passed to s3rver unchanged.
//
// s3rver's continuation tokens are DES-encrypted: run node with
// --openssl-legacy-provider, or listings longer than a page fail.
//
//   node s3_server.mjs <directory> <ready-file> [--session-token T] <bucket>...
//
// Writes {"port": N} to the ready file (whole, by a rename) once listening on
// 127.0.0.1, N chosen by the system. Runs until killed.
import fs from "node:fs";
import { createHash, createHmac } from "node:crypto";
import http from "node:http";
import S3rver from "s3rver";

const args = process.argv.slice(2);
const directory = args.shift();
const readyFile = args.shift();
let sessionToken;
if (args[0] === "--session-token") {
  args.shift();
  sessionToken = args.shift();
}
const buckets = args;
const ACCESS_KEY = "S3RVER";
const SECRET_KEY = "S3RVER";

const s3rver = new S3rver({
  address: "127.0.0.1",
  port: 0,
  silent: true,
  directory,
  configureBuckets: buckets.map((name) => ({ name })),
});
const inner = await s3rver.run();

function errorXml(code, message) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
}

function forward(req, res, body) {
  return new Promise((resolve) => {
    const upstream = http.request(
      { host: "127.0.0.1", port: inner.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
        answer.on("end", resolve);
        answer.on("error", resolve);
      },
    );
    upstream.on("error", () => {
      res.destroy();
      resolve();
    });
    upstream.end(body);
  });
}

// key -> tail of the chain of PUTs waiting for it
const locks = new Map();
async function withKeyLock(key, work) {
  const before = locks.get(key) ?? Promise.resolve();
  let release;
  const mine = new Promise((r) => (release = r));
  const tail = before.then(() => mine);
  locks.set(key, tail);
  await before;
  try {
    return await work();
  } finally {
    release();
    if (locks.get(key) === tail) locks.delete(key);
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

const rfc3986 = (s) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
const sha256 = (data) => createHash("sha256").update(data).digest("hex");
const hmac = (key, data) => createHmac("sha256", key).update(data).digest();

// The reason the request's signature is refused, or nothing.
function signatureFault(req, body) {
  const auth = req.headers.authorization ?? "";
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return "no SigV4 Authorization header";
  const [, keyId, day, region, service, signedHeaders, signature] = m;
  if (keyId !== ACCESS_KEY) return "unknown access key";
  const names = signedHeaders.split(";");
  for (const required of ["host", "x-amz-date", "x-amz-content-sha256"]) {
    if (!names.includes(required)) return `${required} is not signed`;
  }
  if (sessionToken !== undefined) {
    if (req.headers["x-amz-security-token"] !== sessionToken) return "wrong session token";
    if (!names.includes("x-amz-security-token")) return "the session token is not signed";
  }
  const payloadHash = req.headers["x-amz-content-sha256"];
  if (payloadHash !== "UNSIGNED-PAYLOAD" && payloadHash !== sha256(body)) return "payload hash mismatch";
  const values = new Map();
  for (let i = 0; i < req.rawHeaders.length; i += 2) {
    const name = req.rawHeaders[i].toLowerCase();
    const value = req.rawHeaders[i + 1].trim().replace(/\s+/g, " ");
    values.set(name, values.has(name) ? `${values.get(name)},${value}` : value);
  }
  const q = req.url.indexOf("?");
  const path = q < 0 ? req.url : req.url.slice(0, q);
  const query = q < 0 ? "" : req.url.slice(q + 1);
  const params = query
    .split("&")
    .filter((p) => p !== "")
    .map((p) => {
      const eq = p.indexOf("=");
      const k = decodeURIComponent(eq < 0 ? p : p.slice(0, eq));
      const v = eq < 0 ? "" : decodeURIComponent(p.slice(eq + 1).replace(/\+/g, "%20"));
      return [rfc3986(k), rfc3986(v)];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  const canonical = [
    req.method,
    path,
    params.map(([k, v]) => `${k}=${v}`).join("&"),
    names.map((n) => `${n}:${values.get(n) ?? ""}\n`).join(""),
    signedHeaders,
    payloadHash,
  ].join("\n");
  const scope = `${day}/${region}/${service}/aws4_request`;
  const toSign = ["AWS4-HMAC-SHA256", values.get("x-amz-date"), scope, sha256(canonical)].join("\n");
  let key = hmac("AWS4" + SECRET_KEY, day);
  for (const part of [region, service, "aws4_request"]) key = hmac(key, part);
  if (hmac(key, toSign).toString("hex") !== signature) return "signature mismatch";
  return undefined;
}

// "bucket/key" -> { body, etag } for keys with dot segments.
const dotted = new Map();
const hasDotSegment = (key) => key.split("/").some((seg) => seg === "." || seg === "..");
const xmlText = (s) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function serveDotted(req, res, bucket, key, body) {
  const id = `${bucket}/${key}`;
  if (req.method === "PUT") {
    const etag = `"${createHash("md5").update(body).digest("hex")}"`;
    dotted.set(id, { body, etag });
    res.writeHead(200, { etag });
    return void res.end();
  }
  const held = dotted.get(id);
  if (req.method !== "GET" || held === undefined) {
    res.writeHead(404, { "content-type": "application/xml" });
    return void res.end(errorXml("NoSuchKey", "The specified key does not exist."));
  }
  res.writeHead(200, { "content-type": "text/plain", "content-length": held.body.length, etag: held.etag });
  res.end(held.body);
}

// s3rver's listing with the held keys of the bucket under the prefix added
// (as objects, or as common prefixes when the delimiter follows the prefix).
function listWithDotted(req, res, body, bucket, query) {
  const prefix = query.get("prefix") ?? "";
  const delimiter = query.get("delimiter") ?? "";
  let extra = "";
  for (const [id, held] of dotted) {
    if (!id.startsWith(`${bucket}/${prefix}`)) continue;
    const key = id.slice(bucket.length + 1);
    const cut = delimiter ? key.indexOf(delimiter, prefix.length) : -1;
    extra +=
      cut >= 0
        ? `<CommonPrefixes><Prefix>${xmlText(key.slice(0, cut + delimiter.length))}</Prefix></CommonPrefixes>`
        : `<Contents><Key>${xmlText(key)}</Key><Size>${held.body.length}</Size><ETag>${xmlText(held.etag)}</ETag></Contents>`;
  }
  const upstream = http.request(
    { host: "127.0.0.1", port: inner.port, method: req.method, path: req.url, headers: req.headers },
    (answer) => {
      const parts = [];
      answer.on("data", (c) => parts.push(c));
      answer.on("end", () => {
        let xml = Buffer.concat(parts).toString("utf8");
        if (answer.statusCode === 200) xml = xml.replace("</ListBucketResult>", `${extra}</ListBucketResult>`);
        const headers = { ...answer.headers };
        delete headers["content-length"];
        delete headers["transfer-encoding"];
        res.writeHead(answer.statusCode, { ...headers, "content-length": Buffer.byteLength(xml) });
        res.end(xml);
      });
    },
  );
  upstream.on("error", () => res.destroy());
  upstream.end(body);
}

const front = http.createServer(async (req, res) => {
  const body = await readBody(req);
  const fault = signatureFault(req, body);
  if (fault !== undefined) {
    res.writeHead(403, { "content-type": "application/xml" });
    return void res.end(errorXml("SignatureDoesNotMatch", fault));
  }
  // The path as sent: URL parsing would resolve dot segments.
  const q = req.url.indexOf("?");
  const path = q < 0 ? req.url : req.url.slice(0, q);
  const slash = path.indexOf("/", 1);
  if (slash >= 0 && slash + 1 < path.length) {
    const key = decodeURIComponent(path.slice(slash + 1));
    if (hasDotSegment(key)) return void serveDotted(req, res, decodeURIComponent(path.slice(1, slash)), key, body);
  } else if (req.method === "GET" && dotted.size > 0) {
    const bucket = decodeURIComponent(path.slice(1, slash < 0 ? path.length : slash));
    return void listWithDotted(req, res, body, bucket, new URLSearchParams(q < 0 ? "" : req.url.slice(q + 1)));
  }
  if (req.method !== "PUT" || slash < 0) return void forward(req, res, body);
  const bucket = decodeURIComponent(path.slice(1, slash));
  const key = decodeURIComponent(path.slice(slash + 1));
  await withKeyLock(`${bucket}/${key}`, async () => {
    const expected = req.headers["if-match"];
    if (expected !== undefined) {
      let current;
      try {
        current = (await s3rver.store.getMetadata(bucket, key)).etag;
      } catch {
        current = undefined;
      }
      if (current === undefined) {
        res.writeHead(404, { "content-type": "application/xml" });
        return void res.end(errorXml("NoSuchKey", "The specified key does not exist."));
      }
      if (current !== expected) {
        res.writeHead(412, { "content-type": "application/xml" });
        return void res.end(errorXml("PreconditionFailed", "At least one of the pre-conditions you specified did not hold"));
      }
    }
    await forward(req, res, body);
  });
});

front.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(readyFile + ".tmp", JSON.stringify({ port: front.address().port }));
  fs.renameSync(readyFile + ".tmp", readyFile);
});
