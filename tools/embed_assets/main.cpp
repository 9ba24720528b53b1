// torvane_embed_assets <folder> <output.cpp> [quality]
// Writes the asset table of <folder>; the output is replaced only when its
// content changes, so an unchanged UI doesn't recompile the table.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "embed_lib.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <folder> <output.cpp> [brotli quality 0-11]\n", argv[0]);
    return 2;
  }
  try {
    int quality = argc == 4 ? std::atoi(argv[3]) : 11;
    if (quality < 0 || quality > 11) throw std::runtime_error("quality must be 0 to 11");
    const auto files = torvane::embed::scan_folder(argv[1]);
    const std::string source = torvane::embed::generate_source(files, quality);
    const std::filesystem::path out = argv[2];
    {
      std::ifstream old(out, std::ios::binary);
      if (old) {
        std::string current((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (current == source) return 0;
      }
    }
    const std::filesystem::path tmp = out.string() + ".tmp";
    {
      std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
      o << source;
      o.close();
      if (!o) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "torvane_embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
