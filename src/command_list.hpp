#pragma once
// The program's whole command table with the maker's website given by the
// caller: the program passes its compiled origin (command_registry()), a
// test host the fake website it talks to instead.
#include <functional>

#include "website_account/website_client.hpp"

namespace torvane {

class Registry;

void register_program_commands(Registry& r, const std::function<WebsiteEndpoint()>& website);

}  // namespace torvane
