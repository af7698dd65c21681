#include <fstream>

#include "standin_machine.h"

namespace quillmere::standin {

bool append_call(const Machine& machine, const Json& request, Script script) {
  Json line = Json::object();
  line["request"] = request;
  line["script"] = script == Script::inventory ? "inventory" : "action";
  std::string text = write_json(line) + "\n";
  std::ofstream log(machine.calls_log(), std::ios::binary | std::ios::app);
  log << text;
  log.close();
  return !log.fail();
}

}  // namespace quillmere::standin
