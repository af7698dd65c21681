#include <cstdio>

#include "standin_machine.h"

namespace quillmere::standin {

bool append_call(const Machine& machine, const Json& request, Script script) {
  Json line = Json::object();
  line["request"] = request;
  line["script"] = script == Script::inventory ? "inventory" : "action";
  std::string text = write_json(line) + "\n";
  std::FILE* log = std::fopen(machine.calls_log().c_str(), "ab");
  if (log == nullptr) return false;
  bool written = std::fwrite(text.data(), 1, text.size(), log) == text.size();
  return std::fclose(log) == 0 && written;
}

}  // namespace quillmere::standin
