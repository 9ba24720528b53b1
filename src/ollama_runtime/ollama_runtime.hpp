#pragma once
// Ollama runtime: model references and the installed list, install with live
// progress, cancel, removal, runtime guidance and the install preflight
// through the command line; chat, the confirmed benchmark and the GPU
// placement diagnostic through the HTTP API.
#include "lib/registry.hpp"

namespace torvane {

// Model install / cancel / removal / guidance / preflight.
void register_ollama_runtime_cli_commands(Registry& r);
// Chat, the confirmed benchmark and the GPU placement diagnostic.
void register_ollama_runtime_http_commands(Registry& r);

}  // namespace torvane
