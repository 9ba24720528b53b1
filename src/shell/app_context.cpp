// The application context and the embedded-asset scheme.
#include <brotli/decode.h>

#include <cctype>
#include <stdexcept>

#include "build_config.hpp"
#include "lib/app_paths.hpp"
#include "shell/shell_internal.hpp"
#include "window_icon.hpp"

namespace torvane::shell {

// Adds the website origin as the only extra connect-src and appends each hash to script-src,
// space-separated: hashes {h1, h2} end the policy with 'unsafe-inline' h1 h2. There is no trailing
// semicolon, and an empty span adds nothing.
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

// Produces tightly packed 8-bit RGBA, 4 bytes per pixel, row by row; an error carries GdkPixbuf's
// message when it gave one.
Result<WindowIcon> decode_window_icon(std::span<const unsigned char> png) {
  if (png.empty()) return err("empty PNG");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return err("no PNG loader");
  GError* error = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  std::string why = error ? error->message : "unreadable PNG";
  if (error) g_error_free(error);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    // When the write failed, && skipped close, so the loader is closed here before its last
    // reference goes.
    if (!read) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return err(why);
  }
  WindowIcon icon;
  icon.width = gdk_pixbuf_get_width(pixbuf);
  icon.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Only 8-bit RGB with 3 or 4 channels is copied; any other format skips the copy and fails after
  // the loader is released.
  const bool ok = gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
                  gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && (channels == 3 || channels == 4);
  if (ok) {
    icon.rgba.reserve(static_cast<size_t>(icon.width) * icon.height * 4);
    for (int y = 0; y < icon.height; ++y) {
      // Rows are addressed by rowstride, which can exceed width times channels, so any padding at
      // the end of a row is skipped.
      const guchar* row = pixels + static_cast<size_t>(y) * stride;
      for (int x = 0; x < icon.width; ++x) {
        const guchar* p = row + static_cast<size_t>(x) * channels;
        icon.rgba.append(reinterpret_cast<const char*>(p), 3);
        // Three-channel images get an opaque alpha of 255; a 512x512 icon yields 1,048,576 bytes.
        icon.rgba += static_cast<char>(channels == 4 ? p[3] : 255);
      }
    }
  }
  // The pixbuf belongs to the loader, so its pixels were copied out before this unref.
  g_object_unref(loader);
  if (!ok) return err("unexpected PNG pixel format");
  return icon;
}

AppContext generated_context() {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = build::kAppVersion;
  ctx.identifier = kAppIdentifier;
  ctx.window.title = ctx.product_name;
  const assets::Asset* page = assets::find("/" + ctx.window.page);
  // A missing page, or an unreadable or wrongly sized icon, throws, so no context is ever returned
  // without them.
  if (!page) throw std::runtime_error("the embedded asset table has no /" + ctx.window.page);
  ctx.content_security_policy = content_security_policy(build::kWebsiteOrigin, assets::script_hash_sources());
  auto icon = decode_window_icon(icon::window_icon_png());
  if (!icon.ok()) throw std::runtime_error("the application icon cannot be read: " + icon.error());
  if (icon.value().width != 512 || icon.value().height != 512)
    throw std::runtime_error("the application icon is not 512x512");
  ctx.icon = std::move(icon).value();
  return ctx;
}

bool is_app_uri(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  // The origin must be followed by '/', so a URI whose host merely begins with the origin text
  // does not match.
  return uri.substr(0, prefix.size()) == prefix;
}

std::string app_page_uri(const AppContext& ctx) { return std::string(kAppOrigin) + "/" + ctx.window.page; }

Result<std::string> decode_asset(const assets::Asset& asset) {
  // The buffer is sized from the recorded size: data that would be larger fails to decode, and a
  // smaller result fails the equality check.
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
    // A truncated escape such as a trailing %4, a non-hex digit or %00 rejects the whole path; %41
    // becomes 'A' and '+' stays '+'.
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
  // is_app_uri guaranteed a '/' after the origin, so the path keeps it, matching the leading '/'
  // on keys passed to assets::find.
  std::string_view path = uri.substr(kAppOrigin.size());  // starts with '/'
  // Query and fragment are cut before decoding, so an escaped %3F stays in the key; with neither
  // present the whole path is kept.
  path = path.substr(0, path.find_first_of("?#"));
  auto key = percent_decode(path);
  if (!key) return not_found();
  const assets::Asset* asset = assets::find(*key);
  if (!asset) return not_found();
  auto body = decode_asset(*asset);
  // A known asset that fails to decompress gives 500 rather than 404.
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
  // Only HTML responses carry the content security policy.
  if (r.content_type.starts_with("text/html")) r.headers.emplace_back("Content-Security-Policy", ctx.content_security_policy);
  return r;
}

}  // namespace torvane::shell
