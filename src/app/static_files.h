// The page (templates/index.html with the program version) and the files below static/, both
// under the policy that loads nothing from elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace httplib {
struct Response;
}

namespace brisel::app {

// The decoded path segments name the page: "/".
bool page_path(const std::vector<std::string>& segments);

// The decoded path segments lie below /static/.
bool static_path(const std::vector<std::string>& segments);

// Reads the files on each request, so an edited page shows without a restart. Safe from any
// request thread.
class StaticFiles {
 public:
  // `program_dir` holds templates/ and static/.
  explicit StaticFiles(std::filesystem::path program_dir) : program_dir_(std::move(program_dir)) {}

  // The page with "{{ app_version }}" replaced; 500 in the error envelope when it is missing.
  void page(httplib::Response& res) const;

  // The file that `segments` (starting with "static") name, with its content type. 404 for
  // a missing file, an empty, "." or ".." segment, a segment with "/", "\", ":" or NUL, and a
  // link that leads out of static/.
  void file(const std::vector<std::string>& segments, httplib::Response& res) const;

 private:
  std::filesystem::path program_dir_;
};

}  // namespace brisel::app
