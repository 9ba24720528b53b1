#pragma once
// The Markdown notes of an Obsidian vault and the local Lorekiln memory note,
// built from a machine scan, the website's compatibility verdict and the last
// local benchmark. Pure functions: every missing or mistyped value takes a
// fixed placeholder, so no note ever fails.
//
// A note is a list of entries joined by one line feed with nothing after the
// last entry (an empty last entry therefore ends the note with a line feed).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hardware_scan/machine_scan.hpp"
#include "lib/json.hpp"

namespace torvane::vault {

// ---- small readers shared by several notes ----

// Name (first string among name, model_name, model, else "modele") and the
// string at params, those not blank joined by one space, each untrimmed.
std::string model_title(const Json& entry);
// First string among reason, label, status, tier (an empty one included),
// else "a tester avec un benchmark local".
std::string model_reason(const Json& entry);
// The first array among compatible, model_recommendations, models,
// compatible_models, validated_models; an empty array when none.
const Json& compatible_models(const Json& verdict);
// One effect value: a string as it is, booleans, integers in decimal, other
// numbers as format_number, anything else as compact JSON.
std::string scalar_to_string(const Json& value);
// The lines of one upgrade entry under `bullet` ("-" or "3.").
std::vector<std::string> upgrade_markdown_lines(const Json& upgrade, std::string_view bullet,
                                                std::string_view origin);

// Shortest decimal text that reads back to the same double, never with an
// exponent: "0", "12.5", "42".
std::string format_number(double value);
// One decimal: "5.2".
std::string format_one_decimal(double value);

// The machine name lower-cased (full Unicode), every character other than an
// ASCII letter or digit a hyphen, hyphen runs and ends removed, at most 200
// characters; "machine-ia-locale" when nothing is left.
std::string vault_slug(std::string_view machine_name);
// `machine: "<name>"` for a YAML front matter: double quotes become
// apostrophes, backslashes are escaped, control and line-break characters
// become spaces, so the name can neither end the value nor add a key.
std::string front_matter_machine_line(std::string_view machine_name);

// The verdict record of a compatibility answer: the value of its
// `compatibility` member when it has one (whatever it is), else the answer
// itself; null when there is no answer.
const Json& verdict_of(const std::optional<Json>& compatibility);

// ---- the notes, by file ----

std::string machine_profile_markdown(const MachineScan& scan);                          // 00-Machine.md
std::string compatible_models_markdown(const MachineScan& scan, const Json& verdict);   // 01
std::string installed_models_markdown(const MachineScan& scan);                         // 02
std::string benchmark_markdown(const std::optional<Json>& benchmark);                   // 03
std::string buying_guides_markdown(const Json& verdict, std::string_view origin);       // 04
std::string dialogue_memory_markdown(const std::optional<std::string>& memory);         // 05
std::string shopping_list_markdown(const Json& verdict, const MachineScan& scan,
                                   std::string_view origin);                            // 06
std::string share_ready_report_markdown(const MachineScan& scan, const Json& verdict,
                                        const std::optional<Json>& benchmark,
                                        std::string_view origin);                       // 07
std::string model_cards_markdown(const MachineScan& scan, const Json& verdict);         // 08
std::string catalog_state_markdown(const Json& verdict);                                // 09
std::string torvane_journal_markdown(const MachineScan& scan, std::string_view memory); // 10
std::string vault_index_markdown(const MachineScan& scan);                              // INDEX.md
std::string vault_manifest_markdown(std::string_view machine_name);                     // MANIFESTE.md
std::string hermes_markdown(const MachineScan& scan, const Json& verdict);              // HERMES.md

// The main memory note of a machine. `compatibility` is the whole answer of
// the compatibility check (its verdict under the key `compatibility`).
std::string lorekiln_markdown(const MachineScan& scan, const std::optional<Json>& compatibility,
                              std::string_view origin);

}  // namespace torvane::vault
