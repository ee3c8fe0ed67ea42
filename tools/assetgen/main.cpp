// vellora-assetgen: writes the embedded asset table of the pages as C++ source.
//
//   vellora-assetgen --output FILE [--function NAME] [--depfile FILE] [--quality Q]
//                    --input DIR [--input DIR ...]
//
// The first --input folder that holds index.html is embedded (the built front end first, the
// placeholder pages after it); when none does, it stops with a message: a page set without its
// main page would start a launcher with nothing to show. The output is written only when its
// content changes, so an unchanged table does not recompile. The depfile names every file read and
// every folder walked (and the candidate folders, or their parents while they do not exist), so
// the build runs the tool again when a page changes, appears or disappears.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asset_pack.hpp"

namespace fs = std::filesystem;
using namespace vellora_launcher::assetgen;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vellora-assetgen --output FILE [--function NAME] [--depfile FILE] [--quality 0-11] "
               "--input DIR [--input DIR ...]\n");
  return 2;
}

std::string depfile_escape(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return true;
    }
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  fs::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path output, depfile;
  std::string function = "embedded_table";
  int quality = 9;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--output") output = v;
    else if (a == "--depfile") depfile = v;
    else if (a == "--function") function = v;
    else if (a == "--input") inputs.push_back(v);
    else if (a == "--quality") {
      try {
        quality = std::stoi(v);
      } catch (...) {
        return usage();
      }
      if (quality < 0 || quality > 11) return usage();
    } else {
      return usage();
    }
  }
  if (output.empty() || inputs.empty()) return usage();

  std::vector<fs::path> watched;  // besides the files: what a new or removed file would change
  fs::path chosen;
  for (const auto& in : inputs) {
    std::error_code ec;
    if (fs::exists(in / "index.html", ec)) {
      chosen = in;
      break;
    }
  }
  if (chosen.empty()) {
    std::string names;
    for (const auto& in : inputs) names += " " + in.string();
    std::fprintf(stderr, "vellora-assetgen: no input folder holds index.html (the pages are not built?):%s\n",
                 names.c_str());
    return 1;
  }
  for (const auto& in : inputs) {
    std::error_code ec;
    if (in == chosen) break;
    // A preferred folder that is missing or incomplete: watch where its index.html would appear.
    watched.push_back(fs::is_directory(in, ec) ? in : in.parent_path());
  }

  std::vector<fs::path> dirs;
  auto files = collect_files(chosen, &dirs);
  if (!files) {
    std::fprintf(stderr, "vellora-assetgen: %s\n", files.error().c_str());
    return 1;
  }
  auto table = pack(*files, quality);
  if (!table) {
    std::fprintf(stderr, "vellora-assetgen: %s\n", table.error().c_str());
    return 1;
  }
  std::string origin = fs::absolute(chosen).lexically_normal().generic_string();
  if (!write_if_changed(output, emit_cpp(*table, function, origin))) {
    std::fprintf(stderr, "vellora-assetgen: cannot write %s\n", output.string().c_str());
    return 1;
  }

  if (!depfile.empty()) {
    std::string dep = depfile_escape(fs::absolute(output).lexically_normal().string()) + ":";
    auto add = [&](const fs::path& p) { dep += " \\\n  " + depfile_escape(fs::absolute(p).lexically_normal().string()); };
    for (const auto& f : *files) add(f.path);
    for (const auto& d : dirs) add(d);
    for (const auto& w : watched) add(w);
    dep += "\n";
    if (!write_if_changed(depfile, dep)) {
      std::fprintf(stderr, "vellora-assetgen: cannot write %s\n", depfile.string().c_str());
      return 1;
    }
  }
  std::size_t raw = 0, stored = 0;
  for (const auto& s : table->streams) stored += s.size();
  for (const auto& f : *files) raw += fs::file_size(f.path);
  std::printf("vellora-assetgen: %zu files (%zu streams) from %s, %zu -> %zu bytes\n", files->size(),
              table->streams.size(), origin.c_str(), raw, stored);
  return 0;
}
