#include "standin_machine.h"

namespace quillmere::standin {

// The scripts' registry work is not emulated yet; they end as the scripts themselves do.
Answer run_inventory(const Machine&) { return {false, "The registry inventory is not available yet."}; }

Answer run_action(const Machine&, const Json&) { return {false, "This action is not available yet."}; }

}  // namespace quillmere::standin
