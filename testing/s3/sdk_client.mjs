// The AWS SDK for JavaScript as an independent S3 client for tests, with the
// test server's key pair and path-style addressing.
//
//   node sdk_client.mjs <endpoint> put <bucket> <key> <text>   prints the new ETag
//   node sdk_client.mjs <endpoint> get <bucket> <key>          prints the text
import { S3Client, PutObjectCommand, GetObjectCommand } from "@aws-sdk/client-s3";

const [endpoint, command, bucket, key, text] = process.argv.slice(2);
const client = new S3Client({
  endpoint,
  region: "us-east-1",
  forcePathStyle: true,
  credentials: { accessKeyId: "S3RVER", secretAccessKey: "S3RVER" },
});

if (command === "put") {
  const out = await client.send(new PutObjectCommand({ Bucket: bucket, Key: key, Body: text, ContentType: "text/plain" }));
  process.stdout.write(out.ETag);
} else if (command === "get") {
  const out = await client.send(new GetObjectCommand({ Bucket: bucket, Key: key }));
  process.stdout.write(await out.Body.transformToString());
} else {
  throw new Error(`unknown command ${command}`);
}
