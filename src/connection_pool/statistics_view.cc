// Statistics of one connection as JSON, and their reset.
#include "connection_pool/statistics_view.h"

#include "request/brisel_error.h"
#include "request/member.h"
#include "util/text.h"

namespace brisel::connection_pool {
namespace {

constexpr std::size_t NAME_SHOWN = 100;  // code points of an unknown name in the message

// Stripping comes first, so a name of blanks alone counts as missing.
std::string name_of(const std::string& connection) {
  std::string name = strip(connection);
  if (name.empty()) throw BriselError("Verbindung fehlt: Bezeichnung oder Schlüssel «Host:Port:Transport» angeben.");
  return name;
}

[[noreturn]] void unknown(const std::string& name) {
  // Cleaned before it is measured and cut, so the limit applies to the text that is shown; 101
  // code points become 100 and an ellipsis.
  std::string shown = utf8_sanitize(name);
  if (utf8_length(shown) > NAME_SHOWN) shown = utf8_prefix(shown, NAME_SHOWN) + "…";
  throw BriselError("Keine Verbindung «" + shown +
                        "» bekannt. Die Statistik beginnt mit der ersten Anfrage an das Gerät; eine geschlossene "
                        "Verbindung wird nach 5 min ohne Anfrage vergessen.",
                    404);
}

Json answer(const ConnectionPool::StatisticsReport& report) {
  Json result{{"ok", true},
              {"connection", report.connection},
              {"since_s", static_cast<long long>(round_half_even(report.since_s))}};
  Json counts = report.counts.json();
  // The counters join the top level of the answer, so a key added to Statistics::json must not be
  // "ok", "connection" or "since_s", or it would overwrite that entry.
  for (auto& [key, value] : counts.items()) result[key] = std::move(value);
  return result;
}

}  // namespace

Json statistics(const std::string& connection, ConnectionPool& pool) {
  std::string name = name_of(connection);
  auto report = pool.statistics(name);
  if (!report) unknown(name);
  return answer(*report);
}

Json reset_statistics(const Json& request, ConnectionPool& pool) {
  const Json& connection = request::member_or_null(request, "connection");
  if (!connection.is_null() && !connection.is_string()) throw BriselError("Verbindung muss ein Text sein.");
  // A missing or null connection becomes an empty text, so name_of reports it with the same error
  // as an empty name.
  std::string name = name_of(connection.is_string() ? connection.get<std::string>() : std::string());
  if (!pool.reset_statistics(name)) unknown(name);
  // Read back through the pool after the reset, so the answer shows the restarted counters.
  return statistics(name, pool);
}

}  // namespace brisel::connection_pool
