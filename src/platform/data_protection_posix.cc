// Data protection on POSIX: libsodium secretbox (XSalsa20-Poly1305) under a random key of
// the user, kept in a file of its own in the configuration folder, away from the data file,
// so that a copy of the database alone discloses nothing. Sealed form: nonce, then box.
#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <sodium.h>

#include "platform/user_dirs.h"

namespace brisel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* KEY_FOLDER = "dravik-modbus-brisel";
constexpr const char* KEY_FILE = "secret-storage.key";

[[noreturn]] void throw_os_error(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void init_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium konnte nicht gestartet werden.");
}

std::optional<std::string> read_key(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw_os_error("Schlüsseldatei nicht lesbar", file);
  }
  std::string key(crypto_secretbox_KEYBYTES + 1, '\0');
  ssize_t got = ::read(fd, key.data(), key.size());
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (got < 0) throw_os_error("Schlüsseldatei nicht lesbar", file);
  if (static_cast<std::size_t>(got) != crypto_secretbox_KEYBYTES)
    throw fs::filesystem_error("Schlüsseldatei beschädigt", file,
                               std::make_error_code(std::errc::illegal_byte_sequence));
  key.resize(crypto_secretbox_KEYBYTES);
  return key;
}

// Writes a new random key to a private temporary file and links it into place, so that
// a reader never sees half a key and of two creators one wins and both use its key.
void create_key(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ::chmod(file.parent_path().c_str(), 0700);
  std::string temp = (file.parent_path() / ".secret-storage.XXXXXX").string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw_os_error("Schlüsseldatei nicht anlegbar", file);
  unsigned char key[crypto_secretbox_KEYBYTES];
  randombytes_buf(key, sizeof key);
  bool ok =
      ::fchmod(fd, 0600) == 0 && ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  sodium_memzero(key, sizeof key);
  int saved = errno;
  ::close(fd);
  if (ok && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    saved = errno;
    ok = false;
  }
  ::unlink(temp.c_str());
  errno = saved;
  if (!ok) throw_os_error("Schlüsseldatei nicht anlegbar", file);
}

std::string user_key() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  init_sodium();
  fs::path file = config_dir() / KEY_FOLDER / KEY_FILE;
  if (auto key = read_key(file)) return *key;
  create_key(file);
  return read_key(file).value();
}

}  // namespace

std::string protect_data(const std::string& plain) {
  std::string key = user_key();
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), out, reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  return sealed;
}

std::optional<std::string> unprotect_data(const std::string& sealed) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string key = user_key();
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string plain(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int failed = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                          in + crypto_secretbox_NONCEBYTES, sealed.size() - crypto_secretbox_NONCEBYTES,
                                          in, reinterpret_cast<const unsigned char*>(key.data()));
  sodium_memzero(key.data(), key.size());
  if (failed) return std::nullopt;
  return plain;
}

}  // namespace brisel::platform
