/*
 * Keeps the pairing credential in a small JSON file and reads it back with a size bound and strict
 * checks on each field. Writing goes through desktop_auth_file_text, which prints saved_at_ms as
 * the plain decimal digits of a 128-bit count. Reading parses the text once into the value model
 * for the string fields. When saved_at_ms came out as a float because it needs more than 64 bits,
 * the same text is scanned again with a SAX handler to recover its digits. Reading, writing and
 * clearing each start from desktop_auth_path, which also creates the data directory.
 */
#include "website_account/desktop_auth.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "lib/files.hpp"
#include "lib/json_records.hpp"
#include "lib/text.hpp"

namespace torvane {

namespace fs = std::filesystem;

namespace {

// Key names shared by the record rules and by the separate saved_at_ms lookup; the writer and
// to_json spell the same keys out literally.
constexpr std::string_view kTokenKey = "desktop_token";
constexpr std::string_view kUrlKey = "account_url";
constexpr std::string_view kEmailKey = "account_email";
constexpr std::string_view kSavedKey = "saved_at_ms";

// The value model stops at 64 bits; an integer beyond that arrives as a
// float together with its text. This pass keeps the text of the top-level
// `saved_at_ms` so the count is read back exactly.
class SavedAtText {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Set only when the top-level saved_at_ms was parsed as a float; it stays empty for an integer
  // value or a missing key.
  std::optional<std::string> raw;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  // Records the number's source text only at depth 1 under the saved_at_ms key. A nested member of
  // the same name is therefore ignored.
  bool number_float(number_float_t, const string_t& text) {
    if (depth_ == 1 && key_ == kSavedKey) raw = text;
    return value();
  }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  // The top-level object brings the depth to 1, so depth 1 means "directly inside the document
  // object".
  bool start_object(std::size_t) {
    ++depth_;
    return true;
  }
  // Keys are tracked only at depth 1, so keys inside nested objects never replace the current
  // top-level key.
  bool key(string_t& k) {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) {
    ++depth_;
    return true;
  }
  bool end_array() { return leave(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool value() { return true; }
  // Back at depth 1 after a nested value ends, the key is cleared so a later float is not matched
  // to a key that has already been consumed.
  bool leave() {
    --depth_;
    if (depth_ == 1) key_.clear();
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

// Accepts ASCII digits only, with no sign or spaces. The check v > (max - d) / 10 rejects a digit
// before v * 10 + d could wrap. For example, the 39-digit value 2^128-1 passes, and any digit
// appended after it fails.
Result<u128> parse_u128_digits(std::string_view digits) {
  if (digits.empty()) return err("invalid number");
  u128 v = 0;
  const u128 max = ~static_cast<u128>(0);
  for (char c : digits) {
    if (c < '0' || c > '9') return err("invalid number");
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return err("number out of range");
    v = v * 10 + d;
  }
  return v;
}

// Gets the 128-bit count from whichever number form the parser produced, and uses the raw text
// only for the float case.
Result<u128> read_saved_at(const Json& v, std::string_view text) {
  // Unsigned values up to 2^64-1 convert directly.
  if (v.is_number_unsigned()) return static_cast<u128>(v.get<uint64_t>());
  // An integer that reaches this point is not unsigned. It is reported as an invalid value rather
  // than a wrong type.
  if (v.is_number_integer()) return jsonread::invalid_value(v, "u128");
  // A float appears when the digits exceed 64 bits, or when the text has a fraction or an
  // exponent. The digit check below rejects the second case.
  if (v.is_number_float()) {
    SavedAtText capture;
    Json::sax_parse(text.begin(), text.end(), &capture);
    // If the SAX pass captured nothing, the empty text fails plain_digits and the value is refused
    // as the wrong type.
    const std::string raw = capture.raw.value_or("");
    const bool plain_digits = !raw.empty() && raw.find_first_not_of("0123456789") == std::string::npos;
    if (!plain_digits) return jsonread::invalid_type(v, "u128");
    return parse_u128_digits(raw);
  }
  return jsonread::invalid_type(v, "u128");
}

// A token that could break a header line is no token: it counts as a
// damaged file, never as something to send.
Result<std::string> read_token(const Json& v) {
  // A non-string value fails inside as_string, before the header check runs.
  TRY(std::string token, jsonread::as_string(v));
  if (!is_header_safe_value(token))
    return err("desktop_token contient un caractere interdit (controle, espace ou non ASCII)");
  return token;
}

}  // namespace

// The members the value model holds as they are; saved_at_ms may need more
// than 64 bits and is read after them from the file's own text.
template <>
struct JsonRecord<DesktopAuth> {
  // saved_at_ms is deliberately absent from members; parse_desktop_auth reads it after the record,
  // from the document and its text.
  static constexpr std::string_view what = "struct DesktopAuth";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&DesktopAuth::desktop_token, read_token>(kTokenKey),
      jsonread::member<&DesktopAuth::account_url>(kUrlKey).optional(),
      jsonread::member<&DesktopAuth::account_email>(kEmailKey).optional(),
  };
};

// Bytes are read as unsigned, so every byte of a multi-byte UTF-8 sequence (0x80 and up) fails,
// and so do space (0x20) and DEL (0x7F).
bool is_header_safe_value(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Builds the digits by prepending each remainder: 1234 gives "4", "34", "234" and then "1234".
std::string u128_to_string(u128 value) {
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

// Strings go through write_json, so quotes and escapes in them are encoded. saved_at_ms is written
// by hand so that values above 64 bits stay exact integers.
std::string desktop_auth_file_text(const DesktopAuth& auth) {
  std::string out = "{\n";
  out += "  \"desktop_token\": " + write_json(Json(auth.desktop_token)) + ",\n";
  out += "  \"account_url\": " + write_json(json_or_null(auth.account_url)) + ",\n";
  out += "  \"account_email\": " + write_json(json_or_null(auth.account_email)) + ",\n";
  out += "  \"saved_at_ms\": " + u128_to_string(auth.saved_at_ms) + "\n";
  out += "}";
  return out;
}

// The original text travels alongside the parsed document so that read_saved_at can scan it again
// when the number came out as a float.
Result<DesktopAuth> parse_desktop_auth(std::string_view text) {
  TRY(Json doc, parse_json(text));
  TRY(DesktopAuth auth, jsonread::read_record<DesktopAuth>(doc));
  const Json* saved = jsonread::member(doc, kSavedKey);
  if (!saved) return jsonread::missing_field(kSavedKey);
  TRY(auth.saved_at_ms, read_saved_at(*saved, text));
  return auth;
}

Json to_json(const DesktopAuth& auth) {
  Json out = Json::object();
  out["desktop_token"] = auth.desktop_token;
  out["account_url"] = json_or_null(auth.account_url);
  out["account_email"] = json_or_null(auth.account_email);
  // Values within 64 bits stay exact integers; anything larger becomes a double and loses
  // precision.
  if (auth.saved_at_ms <= static_cast<u128>(UINT64_MAX))
    out["saved_at_ms"] = static_cast<uint64_t>(auth.saved_at_ms);
  else
    out["saved_at_ms"] = static_cast<double>(auth.saved_at_ms);
  return out;
}

Result<fs::path> desktop_auth_path(const fs::path& data_dir) {
  // An empty directory is refused, so the file never lands relative to the working directory.
  if (data_dir.empty()) return err("Dossier app data indisponible: chemin inconnu");
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return err("Impossible de creer le dossier app data: " + ec.message());
  return data_dir / kDesktopAuthFileName;
}

Result<std::optional<DesktopAuth>> read_desktop_auth(const fs::path& data_dir) {
  TRY(fs::path path, desktop_auth_path(data_dir));
  struct stat sb;
  // Any stat failure, not only a missing file, is reported as not paired.
  if (::stat(path.c_str(), &sb) != 0) return std::optional<DesktopAuth>{};
  // The read is bounded by kMaxDesktopAuthBytes, and an empty optional here means the file
  // vanished after stat.
  auto bytes = read_file_within(path, kMaxDesktopAuthBytes);
  if (!bytes.ok()) return err("Impossible de lire le token desktop: " + bytes.error());
  // Removed between the two looks: not paired.
  if (!bytes->has_value()) return std::optional<DesktopAuth>{};
  const std::string& text = **bytes;
  // Invalid UTF-8 is refused before the JSON parse and reported as a read failure, not as
  // corruption.
  if (!is_valid_utf8(text)) return err("Impossible de lire le token desktop: contenu UTF-8 invalide");
  auto auth = parse_desktop_auth(text);
  // Parse errors get the corruption prefix, so the caller can tell a damaged file from an
  // unreadable one.
  if (!auth.ok()) return err("Token desktop local corrompu: " + auth.error());
  return std::optional<DesktopAuth>(std::move(auth).value());
}

Status write_desktop_auth(const fs::path& data_dir, const DesktopAuth& auth) {
  TRY(fs::path path, desktop_auth_path(data_dir));
  std::string text;
  // Any exception thrown while building the text becomes an error instead of escaping the call.
  try {
    text = desktop_auth_file_text(auth);
  } catch (const std::exception& e) {
    return err(std::string("Impossible de serialiser le token desktop: ") + e.what());
  }
  // A credential the reader would refuse would read as a damaged pairing.
  if (text.size() > kMaxDesktopAuthBytes)
    return err("Impossible d'ecrire le token desktop: " + size_limit_cause(kMaxDesktopAuthBytes));
  Status written = atomic_write(path, text, FileAccess::Private);
  if (!written.ok()) return err("Impossible d'ecrire le token desktop: " + written.error());
  return {};
}

Status clear_desktop_auth(const fs::path& data_dir) {
  TRY(fs::path path, desktop_auth_path(data_dir));
  struct stat sb;
  // A failed stat is treated as "already gone", and nothing is attempted.
  if (::stat(path.c_str(), &sb) != 0) return {};
  // unlink, not remove: a directory of that name is an error, never emptied.
  if (::unlink(path.c_str()) != 0) {
    const int e = errno;
    // The file disappearing between stat and unlink also counts as success.
    if (e == ENOENT) return {};
    return err("Impossible de supprimer le token desktop: " + os_error_text(e));
  }
  return {};
}

}  // namespace torvane
