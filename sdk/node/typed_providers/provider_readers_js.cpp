/*
 * Copies JavaScript values into the plain provider structs, one reader per struct. Each reader
 * views its value as an object, gives FieldReader the struct's name and fetches the fields one by
 * one under their camelCase names. Backend and kind texts are taken over unjudged; choosing what
 * they select is left to apply_provider_options.
 */
#include "sdk/node/typed_providers/provider_readers_js.hpp"

#include "sdk/node/arguments.hpp"

namespace nyx::node {

JsSessionStore read_js_session_store(const Napi::Value& v) {
  FieldReader r(read_object(v), "JsSessionStore");
  JsSessionStore out;
  // A MemorySessionStore object is read like any plain object: its accessors supply "memory" and
  // the registry id.
  out.backend = r.required("backend", read_string);
  out.dir = r.optional("dir", read_string);
  // A missing id is accepted here even for the "memory" backend and stays empty;
  // resolve_node_memory_session_store is what refuses it.
  out.instance_id = r.optional("instanceId", read_string);
  return out;
}

JsMemoryStore read_js_memory_store(const Napi::Value& v) {
  FieldReader r(read_object(v), "JsMemoryStore");
  JsMemoryStore out;
  out.backend = r.required("backend", read_string);
  out.dir = r.optional("dir", read_string);
  return out;
}

JsWorkspaceBackend read_js_workspace_backend(const Napi::Value& v) {
  FieldReader r(read_object(v), "JsWorkspaceBackend");
  JsWorkspaceBackend out;
  out.kind = r.required("kind", read_string);
  out.root = r.optional("root", read_string);
  // The nested object goes through its own reader, so its required fields count only when s3 is
  // given. A kind of "s3" without this object still passes here.
  out.s3 = r.optional("s3", read_js_s3_config);
  return out;
}

JsS3BackendConfig read_js_s3_config(const Napi::Value& v) {
  FieldReader r(read_object(v), "JsS3BackendConfig");
  JsS3BackendConfig out;
  out.endpoint = r.optional("endpoint", read_string);
  out.region = r.optional("region", read_string);
  out.access_key_id = r.required("accessKeyId", read_string);
  out.secret_access_key = r.required("secretAccessKey", read_string);
  out.session_token = r.optional("sessionToken", read_string);
  out.bucket = r.required("bucket", read_string);
  out.prefix = r.required("prefix", read_string);
  out.force_path_style = r.optional("forcePathStyle", read_bool);
  // An absent limit stays empty and so remains distinct from an explicit 0; the signed type also
  // lets a negative number through to whoever applies it.
  out.max_read_bytes = r.optional("maxReadBytes", read_i64);
  out.search_enabled = r.optional("searchEnabled", read_bool);
  out.max_objects_scanned = r.optional("maxObjectsScanned", read_i64);
  out.max_grep_bytes_per_object = r.optional("maxGrepBytesPerObject", read_i64);
  out.search_concurrency = r.optional("searchConcurrency", read_i64);
  return out;
}

JsRemoteGitBackendConfig read_js_remote_git_config(const Napi::Value& v) {
  FieldReader r(read_object(v), "JsRemoteGitBackendConfig");
  JsRemoteGitBackendConfig out;
  out.base_url = r.required("baseUrl", read_string);
  out.repo_id = r.required("repoId", read_string);
  out.bearer_token = r.optional("bearerToken", read_string);
  // Both are copied as text, and no file is opened while reading.
  out.client_cert_pem = r.optional("clientCertPem", read_string);
  out.client_key_pem = r.optional("clientKeyPem", read_string);
  out.request_timeout_ms = r.optional("requestTimeoutMs", read_i64);
  out.max_diff_bytes = r.optional("maxDiffBytes", read_i64);
  out.max_log_entries = r.optional("maxLogEntries", read_i64);
  return out;
}

JsSecurityProvider read_js_security_provider(const Napi::Value& v) {
  FieldReader r(read_object(v), "JsSecurityProvider");
  // The field must be present even for the default provider: passing "default" or an empty string
  // selects it, leaving kind out does not.
  return {r.required("kind", read_string)};
}

}  // namespace nyx::node
