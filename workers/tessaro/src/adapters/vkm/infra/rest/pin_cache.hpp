// The pinned server certificates of IP endpoints, kept between runs: per endpoint "{stem}.cer"
// (the DER the server sent) and "{stem}.sha256" (its SHA-256 in lowercase hex and a line feed),
// in a private folder shared by every worker of the user. Also the identity check that ties a
// certificate to the configured IP address. Synchronous file work; callers run it on the
// blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/vkm/infra/rest/endpoint_address.hpp"
#include "ozmira_shared/error/api_error.hpp"
#include "ozmira_shared/result.hpp"

namespace tessaro::adapters::vkm::infra::rest {

using ozmira_shared::Result;
using ozmira_shared::error::ApiError;

struct VkmCertificatePaths {
    std::filesystem::path directory;
    std::filesystem::path certificate_path;
    std::filesystem::path thumbprint_path;
};

struct PinnedVkmCertificate {
    std::string certificate;  // DER
    std::string thumbprint;   // always computed from `certificate`
    std::filesystem::path certificate_path;
    std::filesystem::path thumbprint_path;
};

// OZMIRA_VKM_TLS_CERT_CACHE_DIR as given (empty: the working folder), else
// $APPDATA/ozmira-halvo/vkm_tls, else $HOME/.ozmira-halvo/vkm_tls; else VKM1203.
Result<std::filesystem::path> vkm_cert_cache_dir();

// The stem of an endpoint's files: its base URL, lower-cased, every character but a letter or a
// digit turned to "_", leading and trailing "_" removed.
std::string vkm_cert_cache_stem(const NetworkEndpoint& endpoint);
VkmCertificatePaths vkm_cert_cache_paths(const NetworkEndpoint& endpoint,
                                         const std::filesystem::path& directory);

std::string vkm_certificate_thumbprint(std::string_view bytes);

// Saves a pair so that no reader (another worker, or this one after a crash) ever meets a
// certificate beside another certificate's thumbprint: the old thumbprint goes first, then the
// certificate and then the thumbprint replace their files whole, the thumbprint last as the
// pair's commit. An interrupted save leaves the old pair, the new one, nothing (a first use
// killed before its certificate landed) or one file alone, which reads as the damaged-cache error
// until the refresh flag is set or the file is removed: never as an empty cache to pin anew.
Result<PinnedVkmCertificate> save_pinned_vkm_certificate(const VkmCertificatePaths& paths,
                                                         std::string certificate);

// Whether both files of the endpoint's pair are there (true) or neither is (false); one alone is
// the damaged-cache error VKM1203 "incomplete pinned VKM certificate cache for {base_url}". Only
// a pair that is not there at all may be pinned anew on first use: a lone file is what a partial
// clean-up or a crash leaves, and pinning over it would trust whoever answers at the address.
Result<bool> vkm_pinned_pair_stored(const NetworkEndpoint& endpoint,
                                    const VkmCertificatePaths& paths);

// Reads a stored pair and checks it against itself (VKM1203, VKM1205); not the identity.
Result<PinnedVkmCertificate> verify_pinned_vkm_certificate(const VkmCertificatePaths& paths);

// None when neither file exists; VKM1203 when only one does; else the checked pair.
Result<std::optional<PinnedVkmCertificate>> load_pinned_vkm_certificate_cache(
    const NetworkEndpoint& endpoint, const std::optional<std::filesystem::path>& directory);

// For an IP endpoint, the certificate must list that address among its iPAddress SANs (VKM1206).
// A host name passes without a look at the certificate.
Result<void> check_vkm_certificate_san(const NetworkEndpoint& endpoint, std::string_view der);

// VKM1205 "VKM server certificate pin mismatch[ for {address}]. Expected pinned SHA-256
// {expected}, got {actual}. ..."; the address (the base URL) when a live server presented the
// other certificate in its handshake.
ApiError vkm_pin_mismatch_error(std::string_view expected, std::string_view actual,
                                std::optional<std::string_view> address = std::nullopt);

// The VKM1205 of a live server at `address` that presented `presented` (its thumbprint) in place
// of the pinned certificate: the message above, with the key "VKM1205.certificateChanged" and the
// fields `address`, `expected`, `actual`, `certificate_file` and `thumbprint_file` (the pinned
// pair's files), from which the user is told which server changed, that nothing was sent to it,
// and which files to remove once the change is confirmed.
ApiError vkm_certificate_changed_error(const PinnedVkmCertificate& pinned,
                                       std::string_view presented, std::string_view address);

// Whether a host text is an IPv4 or IPv6 address in standard form.
bool is_ip_address(std::string_view host);

}  // namespace tessaro::adapters::vkm::infra::rest
