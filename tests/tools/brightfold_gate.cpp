// brightfold-gate: puts a run folder through the visible-browser gate from a
// shell, so a reviewer can try a submission by hand.
//   brightfold-gate preflight RUN_FOLDER
//   brightfold-gate evaluate RUN_FOLDER DIGEST
// Prints the result JSON, or "REJECT: <sentence>" with exit status 1.
#include <cstdio>
#include <string>

#include "brightfold_browser/brightfold_browser.hpp"

int main(int argc, char** argv) {
  using namespace torvane;
  const std::string mode = argc > 1 ? argv[1] : "";
  torvane::Result<Json> result = err("usage");
  if (mode == "preflight" && argc == 3) {
    result = brightfold_browser::preflight_visible_browser(argv[2]);
  } else if (mode == "evaluate" && argc == 4) {
    result = brightfold_browser::evaluate_visible_browser(argv[2], argv[3]);
  } else {
    std::fprintf(stderr, "usage: brightfold-gate preflight RUN_FOLDER | evaluate RUN_FOLDER DIGEST\n");
    return 2;
  }
  if (!result.ok()) {
    std::printf("REJECT: %s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result.value().dump().c_str());
  return 0;
}
