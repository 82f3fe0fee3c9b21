#include "updater/update_state.h"

namespace updater {

// Never destroyed: detached threads may still use them while the process ends.
UpdateFlag& UPDATE_IN_PROGRESS = *new UpdateFlag(false);
DeclinedUpdateCell& DECLINED_UPDATE = *new DeclinedUpdateCell;

}  // namespace updater
