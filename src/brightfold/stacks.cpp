// The four candidate stacks, the binding of their roles to routing candidates
// and the check of a stack's bindings.
#include <algorithm>
#include <set>

#include "brightfold/brightfold.hpp"
#include "brightfold/brightfold_internal.hpp"
#include "lib/text.hpp"

namespace torvane::brightfold {

namespace {

// validate_stack_bindings applies the trailing-colon rule noted on the field.
// compile_candidate_stack selects candidates by the same prefixes.
struct Role {
  const char* role;
  const char* expected;  // a prefix when it ends with ':', else an exact id
};
struct Stack {
  const char* key;
  const char* label;
  std::vector<Role> roles;
};

// The role order in each entry sets the order of the bindings that compile_candidate_stack emits.
// The table is built once on first use. Three entries bind the verifier to kEvaluatorId, and the
// fourth binds it to a routing candidate by prefix.
const std::vector<Stack>& table() {
  static const std::vector<Stack> t = {
      {"codex-solo", "Codex CLI seul", {{"worker", "codex-cli:"}, {"independent_verifier", kEvaluatorId}}},
      {"claude-solo", "Claude Code seul", {{"worker", "claude-code:"}, {"independent_verifier", kEvaluatorId}}},
      {"ollama-local", "Mod\xC3\xA8le Ollama local", {{"worker", "local-model:"}, {"independent_verifier", kEvaluatorId}}},
      {"hermes-codex-claude",
       "Hermes planifie, Codex construit, Claude verifie",
       {{"planner", "hermes-agent:"}, {"worker", "codex-cli:"}, {"independent_verifier", "claude-code:"}}},
  };
  return t;
}

// An exact, case-sensitive lookup, so keys must already be trimmed and lowercased, as
// normalize_stack_keys does. Returns nullptr for an unknown key.
const Stack* find_stack(const std::string& key) {
  for (const auto& s : table())
    if (key == s.key) return &s;
  return nullptr;
}

// The size test comes first, so front() is only read when the view holds at least min characters.
// Only ASCII letters and digits and - . / : _ are allowed, with no leading slash, no ".." and no
// "//". For example, "local-model:a/b" passes, while "a/../b" and "/x" fail.
bool safe_path_part(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max || s.front() == '/') return false;
  if (s.find("..") != std::string_view::npos || s.find("//") != std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
  });
}

// Has the same members as record_of's output, so bindings look alike whichever source fills them.
// It needs no routing data.
Json evaluator_record() {
  return Json{{"auth_status", "not_required"},
              {"candidate_id", kEvaluatorId},
              {"environment", "isolated_evaluator"},
              {"label", "Evaluateur deterministe Brightfold"},
              {"quota_verified", true},
              {"version", "2026-07-12"}};
}

// Copies six routing fields into a binding record. A missing field becomes null, except
// quota_verified, which defaults to false.
Json record_of(const Json& c) {
  auto copy = [&](const char* p) {
    const Json* v = at(c, p);
    return v ? *v : Json(nullptr);
  };
  const Json* quota = at(c, "/auth/quota_verified");
  return Json{{"auth_status", copy("/auth/status")},
              {"candidate_id", copy("/id")},
              {"environment", copy("/environment")},
              {"label", copy("/label")},
              {"quota_verified", quota ? *quota : Json(false)},
              {"version", copy("/version")}};
}

// substr clamps at the end of s, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// Lists the keys in table order. validate_brightfold_result checks stack keys against this list.
const std::vector<std::string>& stack_keys() {
  static const std::vector<std::string> keys = {"codex-solo", "claude-solo", "ollama-local", "hermes-codex-claude"};
  return keys;
}

// With no selection, three default stacks are used and the local-model one is left out. A given
// list must hold 1 to 4 entries. Each entry is trimmed and ASCII-lowercased, so " Codex-Solo "
// becomes "codex-solo", and a key repeated after that is refused. Input order is kept.
Result<std::vector<std::string>> normalize_stack_keys(const std::optional<std::vector<std::string>>& keys) {
  if (!keys) return std::vector<std::string>{"codex-solo", "claude-solo", "hermes-codex-claude"};
  if (keys->empty() || keys->size() > 4) return err("Selection de stacks Brightfold invalide.");
  std::vector<std::string> out;
  for (const auto& raw : *keys) {
    std::string k = trim(raw);
    for (auto& c : k)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!find_stack(k)) return err("Stack Brightfold inconnue.");
    if (std::find(out.begin(), out.end(), k) != out.end()) return err("Stack Brightfold dupliquee.");
    out.push_back(k);
  }
  return out;
}

bool safe_candidate_id(std::string_view id) { return !id.empty() && safe_path_part(id, 1, 320); }

// The id must start with one of the two prefixes. The remainder must be a non-empty safe part of
// at most 180 characters, so a bare prefix fails.
bool safe_ollama_candidate_id(std::string_view id) {
  for (std::string_view prefix : {std::string_view("local-model:ollama_native:"), std::string_view("local-model:ollama_wsl:")})
    if (starts_with(id, prefix)) {
      const auto model = id.substr(prefix.size());
      return !model.empty() && safe_path_part(model, 1, 180);
    }
  return false;
}

// Skips non-objects, unavailable entries and unsafe or non-matching ids. Among the rest it keeps
// the smallest id, so the choice does not depend on list order: ids "x:b" and "x:a" give "x:a".
std::optional<Json> candidate_by_prefix(const Json& routing, std::string_view prefix) {
  const Json* list = at(routing, "/candidates");
  if (!list || !list->is_array()) return std::nullopt;
  const Json* best = nullptr;
  for (const auto& c : *list) {
    if (!c.is_object()) continue;
    const Json* avail = at(c, "/available");
    const Json* id = at(c, "/id");
    if (!avail || !avail->is_boolean() || !avail->get<bool>() || !id || !id->is_string()) continue;
    const auto& s = id->get_ref<const std::string&>();
    if (!starts_with(s, prefix) || !safe_candidate_id(s)) continue;
    if (!best || s < best->at("id").get_ref<const std::string&>()) best = &c;
  }
  if (!best) return std::nullopt;
  return record_of(*best);
}

// An unbound role gets a null candidate. execution_started is always written as false.
Json bind_role(const std::string& role, const std::optional<Json>& candidate) {
  return Json{{"candidate", candidate ? *candidate : Json(nullptr)}, {"execution_started", false}, {"role", role}};
}

// Each role without a candidate adds "missing_<role>" to blockers. available is true exactly when
// blockers is empty. An unknown key yields empty bindings and an empty label.
Json compile_candidate_stack(const std::string& key, const Json& routing, const std::string& protocol_digest,
                             const std::optional<std::string>& ollama_candidate_id) {
  const Stack* stack = find_stack(key);
  Json bindings = Json::array();
  Json blockers = Json::array();
  if (stack) {
    for (const auto& r : stack->roles) {
      std::optional<Json> candidate;
      if (std::string(r.expected) == kEvaluatorId) {
        candidate = evaluator_record();
      } else if (std::string(r.expected) == "local-model:") {
        const Json* list = at(routing, "/candidates");
        // The caller's id is used only if it passes safe_ollama_candidate_id and exactly matches
        // an available entry of the expected kind and provider. There is no prefix fallback, so
        // otherwise the role stays unbound.
        if (ollama_candidate_id && safe_ollama_candidate_id(*ollama_candidate_id) && list && list->is_array()) {
          for (const auto& c : *list) {
            const Json* avail = at(c, "/available");
            if (avail && avail->is_boolean() && avail->get<bool>() && at(c, "/kind") && *at(c, "/kind") == "local_model" &&
                at(c, "/provider") && *at(c, "/provider") == "ollama" && at(c, "/id") &&
                *at(c, "/id") == *ollama_candidate_id) {
              candidate = record_of(c);
              break;
            }
          }
        }
      } else {
        candidate = candidate_by_prefix(routing, r.expected);
      }
      bindings.push_back(bind_role(r.role, candidate));
      if (!candidate) blockers.push_back(std::string("missing_") + r.role);
    }
  }
  return Json{{"available", blockers.empty()},
              {"bindings", bindings},
              {"blockers", blockers},
              {"execution_started", false},
              {"key", key},
              {"label", stack ? stack->label : ""},
              {"protocol_digest", protocol_digest},
              {"scores_computed", false}};
}

// The binding count must equal the role count, and each expected role must be found. A bound id
// must meet its role's rule. An unbound role is tolerated only when the stack is unavailable.
Status validate_stack_bindings(const std::string& key, const Json& bindings, bool available) {
  const Stack* stack = find_stack(key);
  if (!stack) return err("Stack Brightfold inconnue.");
  if (!bindings.is_array() || bindings.size() != stack->roles.size()) return err("Nombre de roles Brightfold incoherent.");
  std::set<std::string> roles;
  for (const auto& b : bindings)
    if (const Json* r = at(b, "/role"); r && r->is_string()) roles.insert(r->get<std::string>());
  // Missing, non-string or repeated roles make the set smaller than the array. Together with the
  // equal counts and the lookups below, this makes the roles exactly the table's roles.
  if (roles.size() != bindings.size()) return err("Roles Brightfold dupliques ou absents.");
  for (const auto& expected : stack->roles) {
    const Json* binding = nullptr;
    for (const auto& b : bindings)
      if (const Json* r = at(b, "/role"); r && *r == expected.role) {
        binding = &b;
        break;
      }
    if (!binding) return err(std::string("Role Brightfold absent: ") + expected.role + ".");
    const Json* id = at(*binding, "/candidate/candidate_id");
    if (id && id->is_string()) {
      const auto& s = id->get_ref<const std::string&>();
      const std::string want = expected.expected;
      bool ok;
      // The local-model worker is held to the stricter local-model rule, not just to the bare
      // prefix.
      if (key == "ollama-local" && want == "local-model:")
        ok = safe_ollama_candidate_id(s);
      else if (want.back() == ':')
        ok = starts_with(s, want);
      else
        ok = s == want;
      if (!ok) return err(std::string("Candidat Brightfold incoherent: ") + expected.role + ".");
    } else if (available) {
      return err(std::string("Candidat Brightfold absent: ") + expected.role + ".");
    }
  }
  return {};
}

}  // namespace torvane::brightfold
