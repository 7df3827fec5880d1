#pragma once
// A fresh folder under the system temporary folder, removed with everything in it at the end.
#include <string>
#include <vector>

namespace kestrel::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The names in a folder, sorted, hidden ones included (none when it cannot be read).
std::vector<std::string> FolderNames(const std::string& folder);

}  // namespace kestrel::test
