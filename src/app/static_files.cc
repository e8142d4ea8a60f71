// The page and the static files, read from beside the program.
#include "app/static_files.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include <httplib.h>

#include "app/answers.h"
#include "app/app.h"
#include "util/text.h"

namespace brisel::app {
namespace {

// The page and its files load nothing from elsewhere and carry no inline script or style.
const char* const CONTENT_SECURITY_POLICY = "default-src 'self'";

// Keys are lower case with the leading dot, the form content_type looks up; a key with a capital
// would never match.
const std::map<std::string, std::string> CONTENT_TYPES = {
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".woff2", "font/woff2"},
};

std::string content_type(const std::string& ext) {
  auto it = CONTENT_TYPES.find(ascii_lower(ext));
  return it == CONTENT_TYPES.end() ? "application/octet-stream" : it->second;
}

// A separator inside one decoded segment would add path levels unseen by the check for "..", and
// on Windows a colon can name a drive or an alternate stream.
bool plain_segment(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string::npos &&
         s.find('\0') == std::string::npos;
}

}  // namespace

bool page_path(const std::vector<std::string>& segments) { return segments.size() == 1 && segments[0].empty(); }

// "static" alone is one segment and does not match; {"static", ""} does, and file() then answers
// 404 for the empty segment.
bool static_path(const std::vector<std::string>& segments) { return segments.size() >= 2 && segments[0] == "static"; }

void StaticFiles::page(httplib::Response& res) const {
  std::ifstream in(program_dir_ / "templates" / "index.html", std::ios::binary);
  if (!in) return answer_error(res, 500, SERVER_ERROR_MESSAGE);
  std::stringstream text;
  text << in.rdbuf();
  std::string html = text.str();
  const std::string placeholder = "{{ app_version }}";
  // Each pass replaces one occurrence and searches from the start again, so the loop ends only
  // because APP_VERSION does not contain the placeholder.
  for (std::size_t at; (at = html.find(placeholder)) != std::string::npos;)
    html.replace(at, placeholder.size(), APP_VERSION);
  res.status = 200;
  res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
  res.set_content(html, "text/html; charset=utf-8");
}

void StaticFiles::file(const std::vector<std::string>& segments, httplib::Response& res) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Resolved like the file below, so that a link in the path to the program does not make the two
  // differ.
  fs::path root = fs::weakly_canonical(program_dir_ / "static", ec);
  fs::path file = root;
  // Starts at 1 because segments[0] is "static", which root already contains.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (!plain_segment(segments[i])) return answer_not_found(res);
    file /= segments[i];
  }
  fs::path real = fs::weakly_canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return answer_not_found(res);
  // Compares whole path elements: with root /app/static, /app/static2/x stops at "static" and is
  // refused, where a plain string prefix would match.
  auto [a, b] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (a != root.end()) return answer_not_found(res);  // a symlink that leads out of the folder
  std::ifstream in(real, std::ios::binary);
  if (!in) return answer_not_found(res);
  std::stringstream content;
  content << in.rdbuf();
  res.status = 200;
  res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
  res.set_content(content.str(), content_type(real.extension().string()));
}

}  // namespace brisel::app
