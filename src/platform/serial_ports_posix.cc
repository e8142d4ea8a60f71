// Serial port enumeration through libserialport (sysfs on Linux, IOKit on macOS).
#include "platform/serial_ports.h"

#include <libserialport.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace brisel::platform {
namespace {

// libserialport returns null for a text it does not know, and a std::string must not be built from
// null.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

SerialPortInfo describe(sp_port* port) {
  SerialPortInfo info;
  info.device = text_or_empty(sp_get_port_name(port));
  info.description = text_or_empty(sp_get_port_description(port));
  if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
    info.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(port));
    int vendor = 0;
    int product = 0;
    if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) info.usb_vendor_id = vendor;
  }
  return info;
}

}  // namespace

std::map<std::string, std::string> stable_port_names(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> names;
  std::error_code error;
  std::vector<fs::path> links;
  // The error_code forms report a missing directory through `error`, which ends the loop with no
  // links.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    links.push_back(it->path());
  // Directory order is unspecified; sorting lets emplace, which keeps the first entry for a
  // device, pick the first link by name.
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    // A link whose target is gone sets `error` and is skipped; the next success clears it again.
    fs::path device = fs::canonical(link, error);
    if (!error) names.emplace(device.string(), link.string());
  }
  return names;
}

std::optional<std::vector<SerialPortInfo>> list_serial_ports() {
  sp_port** ports = nullptr;
  sp_return result = sp_list_ports(&ports);
  if (result == SP_ERR_SUPP) return std::nullopt;
  std::vector<SerialPortInfo> found;
  if (result != SP_OK || ports == nullptr) return found;
  for (sp_port** port = ports; *port != nullptr; ++port) found.push_back(describe(*port));
  // describe() has copied the texts into strings, so `found` does not depend on the list freed
  // here.
  sp_free_port_list(ports);
  std::map<std::string, std::string> stable = stable_port_names();
  for (SerialPortInfo& info : found) {
    auto link = stable.find(info.device);
    if (link != stable.end()) info.stable_name = link->second;
  }
  return found;
}

}  // namespace brisel::platform
