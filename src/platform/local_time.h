#pragma once

namespace platform {

struct LocalTime {
    int year;
    int month;  // 1-12
    int day;    // 1-31
    int hour;   // 0-23
    int minute;
    int second;
};

// The local date and time now.
LocalTime local_now();

}  // namespace platform
