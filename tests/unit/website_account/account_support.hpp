#pragma once
// Shared by the account tests: a scan, credential states, a harness that
// runs the real account commands through the dispatcher against the fake
// website, and small file helpers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/fake_app.hpp"
#include "kit/fake_website.hpp"
#include "website_account/account_client.hpp"
#include "website_account/desktop_auth.hpp"
#include "lib/registry.hpp"
#include "kit/files.hpp"

namespace torvane::account_test {

using testkit::Answers;
using testkit::FakeApp;
using testkit::FakeRequest;
using testkit::FakeResponse;
using testkit::FakeWebsite;
using testkit::json_answer;
using testkit::redirect_to;
namespace fs = std::filesystem;
using testkit::write_text;
using testkit::read_text;

// A scan in the record's declared field order, nested keys sorted: written
// back by the program it must come out byte for byte the same.
inline const std::string kScanText =
    R"({"name":"PC de test","machine_key":"local-0123456789abcdef","source":"veltrano-local-torvane",)"
    R"("os_name":"Debian GNU/Linux","os_version":"12","cpu_name":"AMD Ryzen 7 7700","cpu_cores":8,"ram_gb":32,)"
    R"("gpu_name":"NVIDIA GeForce RTX 4070","gpu_vendor":"nvidia","gpu_category":"discrete","vram_gb":12,)"
    R"("unified_memory":false,"storage_free_gb":200,"runtimes":{"ollama":{"installed":true,"version":"0.5.1"}},)"
    R"("installed_models":[],"raw_scan":{"gpu_probe":{"source":"nvidia-smi"}}})";

inline Json scan_json() { return parse_json(kScanText).value(); }
inline MachineScan scan_record() { return JsonDecode<MachineScan>::decode(scan_json()).value(); }

inline constexpr const char* kToken = "tok-123";
inline const std::string kBearer = std::string("Bearer ") + kToken;
inline const std::string kPairedFile =
    R"({"desktop_token":"tok-123","account_url":"https://veltrano.example/compte",)"
    R"("account_email":"ana@example.org","saved_at_ms":1700000000000})";

enum class Cred { None, Paired, Corrupt, Directory, BadToken };

inline const char* cred_name(Cred c) {
  switch (c) {
    case Cred::None: return "no credential";
    case Cred::Paired: return "paired";
    case Cred::Corrupt: return "file holding {}";
    case Cred::Directory: return "directory in place of the file";
    case Cred::BadToken: return "token with a line break";
  }
  return "?";
}

inline unsigned file_mode(const fs::path& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return 0;
  return sb.st_mode & 07777;
}

inline void put_credential(const fs::path& data_dir, Cred c) {
  const fs::path file = data_dir / kDesktopAuthFileName;
  fs::create_directories(data_dir);
  switch (c) {
    case Cred::None: break;
    case Cred::Paired: write_text(file, kPairedFile); break;
    case Cred::Corrupt: write_text(file, "{}"); break;
    case Cred::Directory: fs::create_directories(file); break;
    case Cred::BadToken:
      write_text(file, R"({"desktop_token":"tok\r\nX-Injected: 1","saved_at_ms":1})");
      break;
  }
}

// What a token command answers for a credential state that stops it, or
// nothing when the call goes ahead. `absent` is the command's own text.
inline std::optional<std::string> credential_refusal(Cred c, const std::string& absent) {
  switch (c) {
    case Cred::None: return absent;
    case Cred::Paired: return std::nullopt;
    case Cred::Corrupt: return std::string("Token desktop local corrompu: missing field `desktop_token`");
    case Cred::Directory: return std::string("Impossible de lire le token desktop: Is a directory");
    case Cred::BadToken:
      return std::string(
          "Token desktop local corrompu: desktop_token contient un caractere interdit (controle, espace ou non ASCII)");
  }
  return std::nullopt;
}


// The account commands exactly as registered for the product, pointed at
// `endpoint` (changeable between calls), called through the dispatcher.
struct Harness {
  FakeApp app;
  FakeWebsite site;
  WebsiteEndpoint endpoint;
  Registry registry;

  explicit Harness(FakeWebsite::Tls tls = FakeWebsite::Tls::Off) : site(tls), endpoint(site.endpoint()) {
    add_account_commands(registry, [this] { return endpoint; });
  }
  Result<Json> call(const std::string& name, const Json& payload) {
    return app.call(registry, name, Payload{payload, false});
  }
  fs::path auth_file() const { return app.app_data_dir() / kDesktopAuthFileName; }
  void point_at_closed_port() { endpoint.origin = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()); }
};

inline std::string outcome(const Result<Json>& r) { return r.ok() ? "OK " + write_json(*r) : "ERR " + r.error(); }

}  // namespace torvane::account_test
