// The simulated PC's DOS file system: a DOS path found in the host directory that stands for
// the drive, each part matched without regard to case.
#include <filesystem>
#include <string>
#include <vector>

#include "testbed/pc/machine.h"

namespace sim {

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The drive and its root are the host directory; as on DOS, ".." at the root stays at the root.
uint16_t FindHostFile(const std::string& dosName, std::filesystem::path& found) {
  namespace fs = std::filesystem;
  const fs::path root =
      M().config.hostDirectory.empty() ? fs::path(".") : fs::path(M().config.hostDirectory);
  std::string name = dosName;
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  for (char& c : name)
    if (c == '\\') c = '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t slash = name.find('/', start);
    const size_t end = slash == std::string::npos ? name.size() : slash;
    if (end > start) parts.push_back(name.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return kDosFileNotFound;
  std::vector<fs::path> walked;  // the directories entered below the root
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i] == "." || parts[i] == "..") {
      if (last) return kDosFileNotFound;  // a directory, not a file
      if (parts[i] == ".." && !walked.empty()) walked.pop_back();
      continue;
    }
    const fs::path at = walked.empty() ? root : walked.back();
    std::error_code error;
    bool matched = false;
    for (const auto& entry : fs::directory_iterator(at, error)) {
      if (UpperAscii(entry.path().filename().string()) != UpperAscii(parts[i])) continue;
      if (last ? !entry.is_regular_file(error) : !entry.is_directory(error)) continue;
      if (last) {
        found = entry.path();
      } else {
        walked.push_back(entry.path());
      }
      matched = true;
      break;
    }
    if (!matched) return last ? kDosFileNotFound : kDosPathNotFound;
  }
  return 0;
}

}  // namespace sim
