#pragma once
// Dorudevir plans compiled from work cards: for now the plan's validator,
// which every module that routes or runs a plan calls before trusting it.
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace torvane::dorudevir_composer {

inline constexpr const char* kDorudevirSchema = "veltrano.dorudevir.v1";

// Success, or the French sentence of the first broken rule: the schema, a
// plan that is not executable, a simulation-only policy, a present digest,
// and a digest that matches the plan without its `integrity` member (numbers
// normalised as for the page, so a plan that went through it still matches).
Status validate_dorudevir_plan(const Json& plan);

}  // namespace torvane::dorudevir_composer
