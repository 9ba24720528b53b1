#pragma once
// Website account: the desktop credential and everything the program asks of
// the maker's website (pairing, compatibility, synchronisation, shares,
// machines, updates, feedback, the Lorekiln journal, manifest and signals).
#include "lib/registry.hpp"

namespace torvane {

void register_website_account_commands(Registry& r);

}  // namespace torvane
