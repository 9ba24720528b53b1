// The application context and the embedded-asset scheme.
#include <brotli/decode.h>

#include <cctype>
#include <stdexcept>

#include "build_config.hpp"
#include "lib/app_paths.hpp"
#include "shell/shell_internal.hpp"

namespace torvane::shell {

std::string content_security_policy(std::string_view website_origin, std::span<const std::string_view> hashes) {
  std::string csp = "default-src 'self'; connect-src 'self' ";
  csp += website_origin;
  csp += "; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
  for (std::string_view h : hashes) {
    csp += ' ';
    csp += h;
  }
  return csp;
}

AppContext generated_context() {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = build::kAppVersion;
  ctx.identifier = kAppIdentifier;
  ctx.window.title = ctx.product_name;
  const assets::Asset* page = assets::find("/" + ctx.window.page);
  if (!page) throw std::runtime_error("the embedded asset table has no /" + ctx.window.page);
  ctx.content_security_policy = content_security_policy(build::kWebsiteOrigin, assets::script_hash_sources());
  return ctx;
}

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

std::string app_page_uri(const AppContext& ctx) { return std::string(kAppOrigin) + "/" + ctx.window.page; }

Result<std::string> decode_asset(const assets::Asset& asset) {
  std::string out(asset.size, '\0');
  size_t decoded = asset.size;
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                    &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size)
    return err("corrupt embedded asset " + std::string(asset.key));
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URI path; nothing when an escape is malformed or
// decodes to a NUL byte.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

AssetResponse not_found() {
  AssetResponse r;
  r.status = 404;
  return r;
}

}  // namespace

AssetResponse serve_asset(const AppContext& ctx, std::string_view uri) {
  if (!is_app_uri(uri)) return not_found();
  std::string_view path = uri.substr(kAppOrigin.size());  // starts with '/'
  path = path.substr(0, path.find_first_of("?#"));
  auto key = percent_decode(path);
  if (!key) return not_found();
  const assets::Asset* asset = assets::find(*key);
  if (!asset) return not_found();
  auto body = decode_asset(*asset);
  if (!body.ok()) {
    AssetResponse r;
    r.status = 500;
    return r;
  }
  AssetResponse r;
  r.status = 200;
  r.content_type = std::string(asset->content_type);
  r.body = std::move(body).value();
  r.headers.emplace_back("Content-Type", r.content_type);
  if (r.content_type.starts_with("text/html")) r.headers.emplace_back("Content-Security-Policy", ctx.content_security_policy);
  return r;
}

}  // namespace torvane::shell
