#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/locked.h"

namespace updater {

// Set only by exchanges that put in true, whose old value decides; cleared by stores.
using UpdateFlag = std::atomic<bool>;

// True while an installer download of either road runs, and for the whole of a manual
// check, so that at most one download runs at a time.
extern UpdateFlag& UPDATE_IN_PROGRESS;

// The user's last "no" to the automatic question.
struct DeclinedUpdate {
    std::string declined_version;  // as the release list gave it
    base::Clock::Instant declined_at;
};

using DeclinedUpdateCell = base::Locked<std::optional<DeclinedUpdate>>;

// Empty until the first refusal; each later refusal replaces the record. Kept only for
// the life of the process.
extern DeclinedUpdateCell& DECLINED_UPDATE;

}  // namespace updater
