/*
 * Resolves a JSON pointer against a document without throwing. Each reference token between
 * slashes is unescaped, then used as a member key on an object or as a decimal index on an array.
 * A bad escape, an absent key, an out-of-range index, or a scalar in mid-path gives nullptr.
 */
#include "lib/json_pointer.hpp"

#include <string>

namespace torvane {

namespace {

// One reference token with its escapes undone; false when an escape is bad.
bool unescape(std::string_view token, std::string& out) {
  out.clear();
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      out.push_back(token[i]);
      continue;
    }
    // A lone "~" at the end of a token is malformed.
    if (i + 1 >= token.size()) return false;
    char next = token[++i];
    if (next == '0') {
      out.push_back('~');
    } else if (next == '1') {
      out.push_back('/');
    } else {
      return false;
    }
  }
  return true;
}

bool array_index(const std::string& token, size_t& index) {
  // At most 18 digits keeps index * 10 within size_t. A leading zero such as "01" is refused. For
  // example, "12" gives 1*10+2 = 12.
  if (token.empty() || token.size() > 18) return false;
  if (token.size() > 1 && token[0] == '0') return false;
  index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

}  // namespace

const Json* json_pointer_get(const Json& doc, std::string_view pointer) {
  if (pointer.empty()) return &doc;
  if (pointer.front() != '/') return nullptr;
  const Json* at = &doc;
  std::string token;
  size_t start = 1;
  for (;;) {
    // A trailing slash yields an empty token, so "/a/" looks up member "" of a.
    size_t slash = pointer.find('/', start);
    std::string_view raw = pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!unescape(raw, token)) return nullptr;
    if (at->is_object()) {
      const Json* next = nullptr;
      // Members are scanned in their stored order.
      for (const auto& m : at->get_ref<const Json::object_t&>()) {
        if (m.first == token) {
          next = &m.second;
          break;
        }
      }
      if (!next) return nullptr;
      at = next;
    } else if (at->is_array()) {
      size_t index = 0;
      if (!array_index(token, index) || index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return at;
    start = slash + 1;
  }
}

}  // namespace torvane
