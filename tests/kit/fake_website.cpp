#include "kit/fake_website.hpp"

#include <signal.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace torvane::testkit {

FakeResponse json_answer(int status, std::string body, Headers extra_headers) {
  FakeResponse r;
  r.status = status;
  r.headers = std::move(extra_headers);
  // Content-Type is appended after the caller's headers, so the caller cannot replace it.
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

FakeResponse redirect_to(int status, std::string location) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// times of 0 adds nothing; each call appends to the end, so chained calls keep their order.
Answers& Answers::then(const FakeResponse& answer, size_t times) {
  for (size_t i = 0; i < times; ++i) list_.push_back(answer);
  return *this;
}

// ---------------------------------------------------------------------------
// TLS in front of the plain fake: every connection is decrypted and relayed
// byte for byte to the plain server, so both share routes and request log.

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {0};
  // Reports only the oldest error queued by OpenSSL.
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("fake website TLS: " + what + ": " + buf);
}

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (!ext) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer` (self-signed when null).
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool authority,
                      long serial, const std::string& alt_names = "IP:127.0.0.1") {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // The version field counts from zero, so 2 means an X.509 v3 certificate, which the extensions
  // below require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago to two days ahead, so a client clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  // A self-signed certificate names its own subject as issuer.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer certificate is given to the context for extensions that refer to it; a self-signed
  // one refers to itself.
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  if (authority) {
    add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), &ctx, NID_subject_alt_name, alt_names.c_str());
  }
  // A leaf is signed with its issuer's key; a self-signed certificate is signed with its own key.
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) fail("X509_sign");
  return cert;
}

void set_io_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a peer that has gone return an error instead of raising
    // SIGPIPE; short sends resume where they stopped.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Returns -1 when the plain server cannot be reached, and closes the socket it opened.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

class FakeWebsite::TlsFront {
 public:
  TlsFront(uint16_t backend_port, const std::filesystem::path& dir, const std::vector<std::string>& host_names)
      : backend_port_(backend_port) {
    std::string alt_names = "IP:127.0.0.1";
    for (const auto& name : host_names) alt_names += ",DNS:" + name;
    Key ca_key(EVP_EC_gen("P-256"));
    Key leaf_key(EVP_EC_gen("P-256"));
    if (!ca_key || !leaf_key) fail("key generation");
    Cert ca = make_certificate(ca_key.get(), "Fake Website Test Authority", nullptr, nullptr, true, 1);
    Cert leaf = make_certificate(leaf_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, 2, alt_names);

    // Clients that should trust the front load this file; the authority's private key is never
    // written out.
    ca_file_ = (dir / "fake-website-ca.pem").string();
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    if (!f || PEM_write_X509(f, ca.get()) != 1) fail("writing the authority");
    std::fclose(f);

    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) fail("SSL_CTX_new");
    if (SSL_CTX_use_certificate(ctx_, leaf.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, leaf_key.get()) != 1)
      fail("server certificate");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 from the zeroed address lets the OS choose a port, and getsockname then reads back
    // the one it picked.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error(std::string("fake website TLS: cannot listen: ") + std::strerror(errno));
    port_ = ntohs(addr.sin_port);
    // A byte in this pipe wakes the poll in serve or relay so the thread can stop.
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake website TLS: pipe");
    thread_ = std::thread([this] {
      // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that hangs
      // up mid-answer must end that relay, not the whole test process.
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
      serve();
    });
  }

  ~TlsFront() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    // The thread still uses the descriptors and the context, so it must be joined before they are
    // closed.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(ctx_);
  }

  uint16_t port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Connections are served one at a time: a second client waits in the listen backlog until
      // this relay ends.
      relay(fd);
      ::close(fd);
    }
  }

  // One connection: handshake, then bytes both ways until either side ends.
  void relay(int client) {
    set_io_timeout(client, 10);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {  // e.g. a client that does not trust the authority
      SSL_free(ssl);
      return;
    }
    int backend = connect_loopback(backend_port_);
    if (backend < 0) {
      SSL_free(ssl);
      return;
    }
    set_io_timeout(backend, 10);
    char buf[16384];
    bool open = true;
    while (open && !stopping_) {
      pollfd p[3] = {{client, POLLIN, 0}, {backend, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // OpenSSL may already hold decrypted bytes that the socket no longer shows as readable, so
      // poll must not block while any are pending.
      const int timeout = SSL_pending(ssl) > 0 ? 0 : -1;
      if (::poll(p, 3, timeout) < 0 && errno != EINTR) break;
      if (p[2].revents) break;
      // A hang-up or error on the client also sets revents, and the SSL_read that follows then
      // returns at most 0 and ends the relay.
      if (SSL_pending(ssl) > 0 || p[0].revents) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0 || !write_all(backend, buf, static_cast<size_t>(n))) open = false;
      }
      if (open && p[1].revents) {
        const ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        // A closed backend (recv returns 0) or a failed encrypted write ends the relay in both
        // directions.
        if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) open = false;
      }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(backend);
  }

  uint16_t backend_port_;
  uint16_t port_ = 0;
  std::string ca_file_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------------------

namespace {
std::filesystem::path fresh_dir() {
  // The pid and counter keep directories apart across concurrent test processes and across several
  // sites in one process.
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("torvane-fake-website-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}
}  // namespace

FakeWebsite::FakeWebsite(Tls tls) {
  if (tls == Tls::On) {
    dir_ = fresh_dir();
    // Tls::On names no hosts, so its certificate matches only the IP 127.0.0.1.
    tls_ = std::make_unique<TlsFront>(server_.port(), dir_, std::vector<std::string>{});
  }
}

FakeWebsite::FakeWebsite(std::vector<std::string> tls_host_names) {
  dir_ = fresh_dir();
  tls_ = std::make_unique<TlsFront>(server_.port(), dir_, tls_host_names);
}

FakeWebsite::~FakeWebsite() {
  // The relay thread connects to server_, so the front stops first, then the server; the directory
  // exists only when TLS made it.
  tls_.reset();
  server_.stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string FakeWebsite::origin() const { return server_.url(); }

std::string FakeWebsite::tls_origin() const {
  if (!tls_) throw std::logic_error("fake website: TLS is off");
  // The host is the IP, matching the certificate's IP entry.
  return "https://127.0.0.1:" + std::to_string(tls_->port());
}

uint16_t FakeWebsite::tls_port() const {
  if (!tls_) throw std::logic_error("fake website: TLS is off");
  return tls_->port();
}

std::string FakeWebsite::ca_file() const {
  if (!tls_) throw std::logic_error("fake website: TLS is off");
  return tls_->ca_file();
}

WebsiteEndpoint FakeWebsite::endpoint() const { return WebsiteEndpoint{.origin = origin()}; }

WebsiteEndpoint FakeWebsite::tls_endpoint(bool trust_fake_authority) const {
  WebsiteEndpoint e{.origin = tls_origin()};
  // Without trust, ca_file keeps the endpoint's default, so a client must reject the unknown
  // authority.
  if (trust_fake_authority) e.ca_file = ca_file();
  return e;
}

void FakeWebsite::script(const std::string& method, const std::string& path, const Answers& answers) {
  // The shared pointers let every copy of the handler share one list, one index and one lock.
  auto list = std::make_shared<std::vector<FakeResponse>>(answers.list());
  auto next = std::make_shared<size_t>(0);
  auto mutex = std::make_shared<std::mutex>();
  // Throws before any route is installed, so an empty script leaves the path unchanged.
  if (list->empty()) throw std::logic_error("fake website: an empty script");
  server_.route(method, path, [list, next, mutex](const FakeRequest&) {
    std::lock_guard lock(*mutex);
    // Past the end the last answer repeats; for example, with answers A and B, calls 1, 2 and 3
    // get A, B and B.
    const size_t i = std::min(*next, list->size() - 1);
    ++*next;
    return (*list)[i];
  });
}

void FakeWebsite::script(const std::string& method, const std::string& path, const FakeResponse& answer) {
  server_.route(method, path, answer);
}

void FakeWebsite::route(const std::string& method, const std::string& path, FakeHttpServer::Handler handler) {
  server_.route(method, path, std::move(handler));
}

}  // namespace torvane::testkit
