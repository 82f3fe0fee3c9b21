// libFuzzer entry: the release-list reader must take any bytes without crashing, and
// every fault it reports names its place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "updater/release_list_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const updater::ReleaseListReading reading = updater::read_release_list(body);
    if (const auto* fault = std::get_if<updater::ReleaseListFault>(&reading)) {
        if (fault->description.find(" at line ") == std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
