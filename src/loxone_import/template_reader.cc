// Template reading on the platform's XML reader.
#include "loxone_import/template_reader.h"

#include "loxone_import/loxone_import.h"
#include "platform/xml_elements.h"

namespace brisel::loxone_import {
namespace {

// Copies the reader's list into a map, so the template keeps its attributes after the callback has
// returned.
Attributes attributes_of(const platform::XmlAttributeList& list) { return Attributes(list.begin(), list.end()); }

}  // namespace

Template read_template(const std::string& xml) {
  Template result;
  try {
    platform::read_xml_elements(xml,
                                [&](const std::string& name, int depth, const platform::XmlAttributeList& attributes) {
                                  // The root is tested by depth before the name is looked at, so a
                                  // root that is itself called ModbusCmd is not taken as a
                                  // command.
                                  if (depth == 0)
                                    result.root = attributes_of(attributes);
                                  else if (name == "ModbusCmd")
                                    result.commands.push_back(attributes_of(attributes));
                                });
  } catch (const platform::XmlError& e) {
    std::string position = ": line " + std::to_string(e.line) + ", column " + std::to_string(e.column);
    // A refused declaration gets its own wording in place of the reader's text; prefix and
    // position have the same form in both messages.
    if (e.doctype) throw LoxoneImportError("Keine gültige XML-Datei: Dokumenttyp-Deklaration nicht erlaubt" + position);
    throw LoxoneImportError(std::string("Keine gültige XML-Datei: ") + e.what() + position);
  }
  return result;
}

}  // namespace brisel::loxone_import
