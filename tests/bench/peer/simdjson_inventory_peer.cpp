// The peer of the inventory's browser reading: for one user-data folder it does what the
// inventory does with the files (list the profile folders holding "Preferences", sort them by
// name, read "Local State" and every "Preferences" whole and parse each as one JSON document),
// with simdjson's parser in place of ours. Prints how many profiles parsed.
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quillmere-simdjson-peer USER_DATA_DIR\n";
    return 64;
  }
  const fs::path user_data = argv[1];
  std::vector<fs::path> profiles;
  for (const auto& entry : fs::directory_iterator(user_data)) {
    if (fs::is_regular_file(entry.path() / "Preferences")) profiles.push_back(entry.path());
  }
  std::sort(profiles.begin(), profiles.end());

  simdjson::dom::parser parser;
  std::size_t parsed = 0;
  auto parse = [&](const fs::path& path) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path.string()).get(text)) return;
    simdjson::dom::element document;
    if (!parser.parse(text).get(document)) ++parsed;
  };
  parse(user_data / "Local State");
  for (const fs::path& profile : profiles) parse(profile / "Preferences");
  std::cout << parsed << "\n";
  return 0;
}
