// The manifest of the CTP bundle: the JSON object that names the CTP library release, the bridge's
// interface version, the platform and the digest of the archive the bundle was unpacked from. One
// copy is compiled into the program (from the packaging data desktop/resources/ctp/
// bundle_manifest.json), the other, "manifest.json", is shipped in the worker's CTP folder; the
// bundle is the one this build expects when the two agree on the four compared fields.
//
// Only the manifests are compared: whoever can replace a library in the installation folder can
// replace the program too, and a damaged library fails when the worker loads it, with its own
// error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ozmira_halvo::services::adapter_services {

// The fields both manifests must agree on, in the order they are compared. The others ("archive",
// "provenance", the "files" list) describe the packaging and are not compared.
inline constexpr std::array<std::string_view, 4> kComparedManifestFields = {
    "version", "bridge_abi", "platform", "archive_sha256"};

// The compiled-in manifest's text (generated from the packaging data at build time).
std::string_view compiled_ctp_bundle_manifest();

// Why the shipped manifest does not match the compiled-in one, or none when it does. Both texts
// must parse as JSON (the compiled-in one first); then each compared field must be absent from
// both or present in both with equal values: of one kind, numbers equal as numbers (5.0 is 5),
// texts byte for byte, lists element by element, objects member by member.
std::optional<std::string> ctp_manifest_mismatch(std::string_view compiled,
                                                 std::string_view shipped);

}  // namespace ozmira_halvo::services::adapter_services
