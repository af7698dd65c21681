#include "inventory/notification_history.h"

namespace quillmere {

Result<Json> collect_notification_logs(bool) { return fail("Reading notification logs is not available yet."); }

Result<Json> clear_saved_history() { return fail("Clearing the notification history is not available yet."); }

}  // namespace quillmere
