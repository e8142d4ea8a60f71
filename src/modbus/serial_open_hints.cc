// Hints for the serial-port failures a technician can fix himself.
#include "modbus/serial_open_hints.h"

namespace brisel::modbus {

namespace {

constexpr const char* ACCESS_PREFIX = "Keine Berechtigung für die Schnittstelle ";
// Busy and settings hints both begin with this text, so the prefix alone identifies neither; the
// recognisers also look for the matching middle part.
constexpr const char* BUSY_PREFIX = "Die Schnittstelle ";
constexpr const char* BUSY_MIDDLE = " ist von einem anderen Programm belegt.";
constexpr const char* SETTINGS_MIDDLE = " lehnt diese Einstellungen ab";

// Searching backwards from position 0 can match only at index 0, so the rest of a long text isn't
// scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string serial_open_reason(const std::string& name, const platform::SerialOpen& open) {
  switch (open.failure) {
    case platform::SerialOpen::Failure::access_denied: return access_denied_hint(name);
    case platform::SerialOpen::Failure::busy: return port_busy_hint(name);
    case platform::SerialOpen::Failure::settings: {
      // The settings hint names the port itself, so a leading "name: " is cut from the system's
      // text. For "COM3" the cut is 4 + 2 = 6 characters; a text without that lead is passed on
      // whole.
      std::string text = starts_with(open.text, name + ": ") ? open.text.substr(name.size() + 2) : open.text;
      return settings_refused_hint(name, text);
    }
    default: return open.text;
  }
}

std::string access_denied_hint(const std::string& name) {
#ifdef _WIN32
  return ACCESS_PREFIX + name +
         ". Das Programm mit einem Benutzer starten, der die Schnittstelle öffnen darf, oder den Administrator "
         "fragen.";
#else
  return ACCESS_PREFIX + name +
         ". Den Benutzer in die Gruppe dialout aufnehmen (sudo usermod -aG dialout $USER), danach ab- und wieder "
         "anmelden und das Programm neu starten.";
#endif
}

std::string port_busy_hint(const std::string& name) {
  return BUSY_PREFIX + name + BUSY_MIDDLE +
         " Dieses Programm (z. B. Hersteller-Software, ein Terminalprogramm oder ein zweites Konsolenfenster) "
         "zuerst schliessen.";
}

std::string settings_refused_hint(const std::string& name, const std::string& text) {
  return BUSY_PREFIX + name + SETTINGS_MIDDLE + " (" + text +
         "). Der Adapter unterstützt diese Baudrate oder dieses Datenformat nicht – eine andere Kombination wählen.";
}

// Hints are recognised by their wording, since callers hold only a string. Builders and
// recognisers share the same constants, so a changed wording stays in step as long as both keep
// using them.
bool is_open_hint(const std::string& reason) {
  return starts_with(reason, ACCESS_PREFIX) ||
         (starts_with(reason, BUSY_PREFIX) && reason.find(BUSY_MIDDLE) != std::string::npos) ||
         is_settings_refused(reason);
}

bool is_settings_refused(const std::string& reason) {
  // The middle part may stand at any position because the port name before it varies in length.
  return starts_with(reason, BUSY_PREFIX) && reason.find(SETTINGS_MIDDLE) != std::string::npos;
}

}  // namespace brisel::modbus
