// The peer side of s3_grep_bench: the AWS SDK for JavaScript reading the same
// objects the same way (list the prefix, then at most <concurrency> GETs in
// flight, each body read whole and searched line by line for the literal).
// Called with the endpoint, bucket, prefix, concurrency and the needle;
// prints {"ms": .., "objects": .., "matches": ..}.
import { S3Client, ListObjectsV2Command, GetObjectCommand } from "@aws-sdk/client-s3";

const [endpoint, bucket, prefix, concurrency, needle] = process.argv.slice(2);
const client = new S3Client({
  endpoint,
  region: "us-east-1",
  forcePathStyle: true,
  credentials: { accessKeyId: "S3RVER", secretAccessKey: "S3RVER" },
});

const t0 = process.hrtime.bigint();
const keys = [];
let token;
do {
  const page = await client.send(new ListObjectsV2Command({ Bucket: bucket, Prefix: prefix, ContinuationToken: token }));
  for (const o of page.Contents ?? []) keys.push(o.Key);
  token = page.IsTruncated ? page.NextContinuationToken : undefined;
} while (token);

let next = 0;
let matches = 0;
async function worker() {
  while (next < keys.length) {
    const key = keys[next++];
    const out = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key }));
    const text = await out.Body.transformToString();
    for (const line of text.split("\n")) if (line.includes(needle)) matches++;
  }
}
await Promise.all(Array.from({ length: Number(concurrency) }, worker));
const ms = Number(process.hrtime.bigint() - t0) / 1e6;
console.log(JSON.stringify({ ms, objects: keys.length, matches }));
