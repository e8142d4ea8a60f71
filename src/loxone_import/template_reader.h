// Reads the parts of a Loxone template that the conversion uses: the root's attributes and
// the attributes of every ModbusCmd element below it, in document order.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace brisel::loxone_import {

using Attributes = std::map<std::string, std::string>;

struct Template {
  Attributes root;
  std::vector<Attributes> commands;
};

// Parses `xml` with the platform's XML reader. Document type declarations are refused (so
// no entity is declared and nothing outside the text is loaded). Throws LoxoneImportError
// "Keine gültige XML-Datei: {fault}: line L, column C" on any fault.
Template read_template(const std::string& xml);

}  // namespace brisel::loxone_import
