// The system's own certificate trust, for the TLS client: the roots it trusts
// and, where it has one, its check of a server's chain. Certificates travel
// DER-encoded, so no TLS library's types cross this boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wombly::platform {

using DerCertificate = std::vector<uint8_t>;

// The certificates of the system's root store (Windows: "ROOT"; empty when it
// cannot be opened). None where the system keeps its roots in the files and
// folders the TLS library finds by itself (Linux).
std::optional<std::vector<DerCertificate>> system_root_certificates();

// Whether the system checks server chains with an engine of its own (Windows:
// revocation and distrusted roots), to be asked after the TLS library's check.
bool system_checks_server_chains();

// The system's verdict on `leaf`, with `intermediates` to build its chain
// from, under the SSL server policy for `host_name` (none: no name check).
// False where the system has no such check.
bool system_accepts_server_chain(const DerCertificate& leaf, const std::vector<DerCertificate>& intermediates,
                                 const std::optional<std::string>& host_name);

}  // namespace wombly::platform
