#pragma once
// The Brightfold benchmark "vorure-dizo-v1": its embedded task document and
// starter files, and the checks of the document and of an experiment's protocol.
#include <string>
#include <string_view>
#include <optional>

#include "lib/json.hpp"
#include "lib/json_records.hpp"
#include "lib/result.hpp"

namespace torvane::brightfold {

// Embedded texts, byte for byte as in contracts/brightfold.
std::string_view benchmark_document_text();
std::string_view starter_game_js();
std::string_view starter_index_html();
std::string_view starter_styles_css();

// The pinned digests of the three embedded starter files and of their bundle,
// as the benchmark document carries it: the one source every module checks
// against (a test recomputes each from the embedded files).
//
// A deliberate choice: these are the digests of the starter files exactly as
// their line-by-line listing gives them. The figures quoted alongside that
// listing (game.js f4657278..., index.html 58426bdf..., bundle 3a727756...)
// are not the digests of the listed text (whose byte counts the listing
// also gives), nor of its line-end, byte-order-mark or indentation variants,
// so pinning them would refuse every genuine starter; styles.css is the one
// file whose quoted figure and listing agree. The tests hold both the
// literal figures below and their recomputation from the embedded files,
// and the sandbox's receipt check refuses the quoted bundle figure.
inline constexpr const char* kStarterGameJsSha256 = "a8d968dd1f40a3a956ee33e1659b0e19390df3963667a5a8eb3cf633afb0c151";
inline constexpr const char* kStarterIndexHtmlSha256 = "01737491a74b8f6a21890774463135610e907f0612f787d3632ed5122370dfa8";
inline constexpr const char* kStarterStylesCssSha256 = "4bd5c943830754a6ad38f006ed0c2b39abc66936f4ca245bc560822e3602e57a";
inline constexpr const char* kStarterBundleSha256 = "a8e552da498169707e0999c9117fad1f9746838756838d3b15432682ea6c99af";

// The starter bundle digest: SHA-256 of the sorted lines
// "starter/<name>:<sha256 of the file>", each ended by a line feed.
std::string starter_bundle_sha256(std::string_view game_js, std::string_view index_html, std::string_view styles_css);

// The embedded document parsed ("Contrat Vorure Dizo illisible: " + cause).
Result<Json> benchmark_document();

Status validate_benchmark_spec(const Json& document);
// The protocol's hidden-suite section: the document's own declaration, or the
// "locally_sealed" record built from a valid receipt.
Result<Json> protocol_hidden_suite(const Json& benchmark, const std::optional<Json>& receipt);
Status validate_protocol(const Json& protocol);

}  // namespace torvane::brightfold

#include <vector>

namespace torvane {
class Registry;
class AppHandle;
}  // namespace torvane

namespace torvane::brightfold {

// ---- Candidate stacks and role binding ----
inline constexpr const char* kEvaluatorId = "brightfold:deterministic-evaluator";
const std::vector<std::string>& stack_keys();  // the four keys, table order
Result<std::vector<std::string>> normalize_stack_keys(const std::optional<std::vector<std::string>>& keys);
bool safe_candidate_id(std::string_view id);
bool safe_ollama_candidate_id(std::string_view id);
std::optional<Json> candidate_by_prefix(const Json& routing, std::string_view prefix);
Json bind_role(const std::string& role, const std::optional<Json>& candidate);
Json compile_candidate_stack(const std::string& key, const Json& routing, const std::string& protocol_digest,
                             const std::optional<std::string>& ollama_candidate_id);
Status validate_stack_bindings(const std::string& key, const Json& bindings, bool available);

// ---- Compile result validation and signing ----
Result<Json> sign_document(Json document);
Result<std::string> verify_integrity(const Json& document, const std::string& label);
Status validate_brightfold_result(const Json& result);
// The evidence ledger's reduction of a compile result (event type
// "brightfold_experiment_compiled"): the validator, then the row's checks.
Result<Json> experiment_contract(const Json& result);

// ---- Experiment compiler ----
struct CompileBrightfoldRequest {
  std::string schema;
  std::string benchmark_id;
  Json dorudevir;
  Json capability_routing;
  std::optional<std::string> claim_level;
  std::optional<uint64_t> seed_count;
  std::optional<std::vector<std::string>> candidate_stacks;
  std::optional<std::string> ollama_candidate_id;
};

Result<Json> compile_experiment(const CompileBrightfoldRequest& request, const std::optional<Json>& receipt);
// The command body: binds the sealed suite's receipt (under the vault lock),
// compiles, wraps, signs and self-checks. Reply keys in declared order.
Result<Json> compile_brightfold_experiment(AppHandle& app, const CompileBrightfoldRequest& request);

}  // namespace torvane::brightfold

namespace torvane {
template <>
struct JsonRecord<brightfold::CompileBrightfoldRequest> {
  static constexpr std::string_view what = "struct CompileBrightfoldRequest";
  static constexpr jsonread::RecordRules rules = {jsonread::MemberOrder::Declared};
  static constexpr std::array members = {
      jsonread::member<&brightfold::CompileBrightfoldRequest::schema>("schema"),
      jsonread::member<&brightfold::CompileBrightfoldRequest::benchmark_id>("benchmark_id"),
      jsonread::member<&brightfold::CompileBrightfoldRequest::dorudevir>("dorudevir"),
      jsonread::member<&brightfold::CompileBrightfoldRequest::capability_routing>("capability_routing"),
      jsonread::member<&brightfold::CompileBrightfoldRequest::claim_level>("claim_level").optional(),
      jsonread::member<&brightfold::CompileBrightfoldRequest::seed_count>("seed_count").optional(),
      jsonread::member<&brightfold::CompileBrightfoldRequest::candidate_stacks>("candidate_stacks").optional(),
      jsonread::member<&brightfold::CompileBrightfoldRequest::ollama_candidate_id>("ollama_candidate_id").optional(),
  };
};
void register_brightfold_commands(Registry& r);
}  // namespace torvane
