/*
 * Drives the openssl command line to fill a directory with short-lived test keys and certificates,
 * then returns a mix of file contents and paths. The authority has to exist before issue() runs,
 * as each certificate is signed with ca.pem and ca.key from that directory. A command that exits
 * with an error throws and ends the run.
 */
#include "testing/test_pki.hpp"

#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "testing/command.hpp"

namespace nyx::testing {

namespace {

void openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  // Runs inside dir, so the relative file names in the arguments land there.
  CommandResult r = run_command(args, {.cwd = dir});
  if (r.exit_code != 0) throw Error("openssl " + args[1] + " failed: " + r.err);
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Works in two steps: a new key with a signing request, then a one-day certificate signed by the
// authority.
void issue(const std::filesystem::path& dir, const std::string& name, const std::string& extensions) {
  openssl(dir, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name});
  // The temporary stream closes at the end of the statement, so openssl finds the file complete.
  std::ofstream(dir / (name + ".ext")) << extensions << "\n";
  openssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "1", "-extfile", name + ".ext"});
}

}  // namespace

TestPki make_test_pki(const std::filesystem::path& dir) {
  openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=nyx test authority"});
  issue(dir, "server", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth");
  issue(dir, "client", "extendedKeyUsage=clientAuth");
  openssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "stray.key"});
  TestPki pki;
  pki.dir = dir;
  pki.ca_pem = slurp(dir / "ca.pem");
  pki.server_cert_pem = slurp(dir / "server.pem");
  pki.server_key_pem = slurp(dir / "server.key");
  pki.client_cert = dir / "client.pem";
  pki.client_key = dir / "client.key";
  pki.stray_key = dir / "stray.key";
  return pki;
}

}  // namespace nyx::testing
