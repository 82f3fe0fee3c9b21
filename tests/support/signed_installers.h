#pragma once

#include <filesystem>
#include <string>

namespace test {

// The folder of tests/fixtures/authenticode/make_signed_installers.py's files (its
// docstring lists them), made on first use in this process and removed when it ends
// normally.
const std::filesystem::path& signed_installers();

// The test root that signed_installers() trusts, as PEM text.
const std::string& signing_root_pem();

// The publisher that signed.exe comes from.
inline constexpr const char* kTestPublisher = "CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=MK";

}  // namespace test
