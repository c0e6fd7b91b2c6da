/*
 * Keeps one certificate file and one thumbprint file per endpoint and decides whether such a pair
 * may be used. The endpoint's base URL gives the file stem, the stem gives the paths, and saving,
 * the presence test and verification all work on those paths. Loading runs in stages: both files
 * present, the certificate's SHA-256 equal to the stored one, then the endpoint's IP address among
 * the certificate's SANs. Failures come back as error values with a VKM code. The only state is on
 * disk, so the order in which a save touches the two files matters to every reader.
 */
#include "adapters/vkm/infra/rest/pin_cache.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "ozmira_shared/error/error_handler.hpp"
#include "ozmira_shared/platform/private_folder.hpp"
#include "ozmira_shared/utils/white_space.hpp"

namespace tessaro::adapters::vkm::infra::rest {

namespace {

namespace fs = std::filesystem;
namespace private_folder = ozmira_shared::platform::private_folder;
using ozmira_shared::Err;
using ozmira_shared::error::api_error_from_code;

ApiError pin_site_error(std::string_view code, std::string_view message) {
    return api_error_from_code(code).with_message(message);
}

// The last OpenSSL error's text, or `fallback` when the queue is empty.
std::string pin_openssl_error_text(std::string_view fallback) {
    // ERR_get_error takes the oldest entry of this thread's queue. The rest is dropped, so that a
    // later failure does not report leftovers of this one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// Keeps "unset" (none) apart from "set but empty" (an empty text); vkm_cert_cache_dir relies on
// this to accept an empty override.
std::optional<std::string> pin_env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Only a file that is not there is absent: one whose metadata cannot be read for another reason
// (an I/O error, a loop of links) is there, and reading it reports why.
bool pin_file_present(const fs::path& path) {
    // stat follows links, so a link whose target is gone counts as absent. A folder without search
    // permission (EACCES) makes the file count as present, which keeps an unreadable cache from
    // passing for a first use.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Binary mode keeps the bytes exact, as the certificate's hash depends on each of them. An empty
// file gives an empty string, not an error; verification then fails on the thumbprint comparison.
Result<std::string, std::string> pin_read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Err(fmt::format("{} (os error {})", std::strerror(errno), errno));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return Err(std::string("read failed"));
    return out.str();
}

// Walks from lead byte to lead byte: the top bits give the sequence length, and the bytes after it
// must look like 10xxxxxx. For example 0xC3 shifted right by 5 is 6, so one continuation byte must
// follow. An empty text is valid.
bool pin_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        // A length of 0 means a stray continuation byte or an impossible lead byte. The size test
        // must come before the loop below, which would otherwise read past the end of a cut-off
        // sequence.
        if (len == 0 || i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

Result<fs::path> vkm_cert_cache_dir() {
    // A variable that is set but not valid UTF-8 is passed over like an unset one, and the next
    // source is tried.
    if (auto dir = pin_env_text("OZMIRA_VKM_TLS_CERT_CACHE_DIR"); dir && pin_valid_utf8(*dir))
        return fs::path(*dir);
    if (auto appdata = pin_env_text("APPDATA"); appdata && pin_valid_utf8(*appdata))
        return fs::path(*appdata) / "ozmira-halvo" / "vkm_tls";
    if (auto home = pin_env_text("HOME"); home && pin_valid_utf8(*home))
        return fs::path(*home) / ".ozmira-halvo" / "vkm_tls";
    return Err(pin_site_error("VKM1203", "cannot resolve local VKM certificate cache directory"));
}

std::string vkm_cert_cache_stem(const NetworkEndpoint& endpoint) {
    std::string stem;
    for (const unsigned char c : vkm_base_url(endpoint)) {
        if (c >= 'A' && c <= 'Z')
            stem += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            stem += static_cast<char>(c);
        else if (c < 0x80 || c >= 0xC0)  // one "_" per character, not per byte of UTF-8
            stem += '_';
    }
    // The base URL starts with its scheme, so in practice only the end is trimmed, for example the
    // "_" left by the closing bracket of an IPv6 host without a port.
    const auto first = stem.find_first_not_of('_');
    if (first == std::string::npos) return {};
    return stem.substr(first, stem.find_last_not_of('_') - first + 1);
}

VkmCertificatePaths vkm_cert_cache_paths(const NetworkEndpoint& endpoint,
                                         const fs::path& directory) {
    // Both files must lie directly in `directory`: save_pinned_vkm_certificate opens that one
    // folder and addresses the files by their names alone.
    const std::string stem = vkm_cert_cache_stem(endpoint);
    return VkmCertificatePaths{directory, directory / (stem + ".cer"),
                               directory / (stem + ".sha256")};
}

// Hashes the bytes as they stand, without parsing them, and writes two digits per byte (0x0a gives
// "0a"), so the text has 64 characters. Stored, pinned and presented certificates are compared in
// this form, so a change of format would invalidate each saved pair.
std::string vkm_certificate_thumbprint(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    std::string hex;
    hex.reserve(64);
    for (const unsigned char b : digest) hex += fmt::format("{:02x}", b);
    return hex;
}

// Steps: open the private folder, remove the old thumbprint, write the certificate, write the new
// thumbprint. A failure ends the save at that step without undoing the earlier ones. A thumbprint
// that is not there yet (ENOENT) is the normal first save.
Result<PinnedVkmCertificate> save_pinned_vkm_certificate(const VkmCertificatePaths& paths,
                                                         std::string certificate) {
    // An empty override names the working folder, which is the user's own business: it is not
    // made private.
    const fs::path directory = paths.directory.empty() ? fs::current_path() : paths.directory;
    auto folder = private_folder::open_private_folder(directory);
    if (!folder)
        return Err(
            pin_site_error("VKM1203", fmt::format("failed to create VKM certificate cache {}: {}",
                                                  paths.directory.string(), folder.error())));
    const std::string thumbprint = vkm_certificate_thumbprint(certificate);
    const std::string cert_name = paths.certificate_path.filename().string();
    const std::string thumb_name = paths.thumbprint_path.filename().string();

    // The old thumbprint goes before the certificate changes: from here until the new thumbprint
    // lands, the pair reads as incomplete, never as a mismatch.
    if (::unlinkat(folder->fd.get(), thumb_name.c_str(), 0) != 0 && errno != ENOENT)
        return Err(pin_site_error(
            "VKM1203",
            fmt::format("failed to save pinned VKM certificate thumbprint {}: {} (os error {})",
                        paths.thumbprint_path.string(), std::strerror(errno), errno)));
    (void)::fsync(folder->fd.get());
    // The folder sync above pushes the removal to disk before this write, so that a crash is less
    // likely to bring the old thumbprint back beside the new certificate; its result is ignored.
    // If this write fails, the old thumbprint is already gone.
    if (auto written = private_folder::write_private_file(*folder, cert_name, certificate);
        !written)
        return Err(pin_site_error("VKM1203",
                                  fmt::format("failed to save pinned VKM certificate {}: {}",
                                              paths.certificate_path.string(), written.error())));
    // Must stay the last write, since the pair counts as complete once this file exists.
    // verify_pinned_vkm_certificate trims the line feed off again.
    if (auto written = private_folder::write_private_file(*folder, thumb_name, thumbprint + "\n");
        !written)
        return Err(pin_site_error(
            "VKM1203", fmt::format("failed to save pinned VKM certificate thumbprint {}: {}",
                                   paths.thumbprint_path.string(), written.error())));
    return PinnedVkmCertificate{std::move(certificate), thumbprint, paths.certificate_path,
                                paths.thumbprint_path};
}

Result<bool> vkm_pinned_pair_stored(const NetworkEndpoint& endpoint,
                                    const VkmCertificatePaths& paths) {
    // Looks at presence only; damaged or unreadable content comes to light in
    // verify_pinned_vkm_certificate.
    const bool has_certificate = pin_file_present(paths.certificate_path);
    const bool has_thumbprint = pin_file_present(paths.thumbprint_path);
    if (has_certificate != has_thumbprint)
        return Err(pin_site_error(
            "VKM1203",
            fmt::format("incomplete pinned VKM certificate cache for {}", vkm_base_url(endpoint))));
    // Both flags are equal here, so one answers for the pair.
    return has_certificate;
}

// Proves that the two files belong together, not that the certificate fits an endpoint; callers
// follow up with check_vkm_certificate_san.
Result<PinnedVkmCertificate> verify_pinned_vkm_certificate(const VkmCertificatePaths& paths) {
    auto certificate = pin_read_whole(paths.certificate_path);
    if (!certificate)
        return Err(pin_site_error(
            "VKM1203", fmt::format("failed to read pinned VKM certificate {}: {}",
                                   paths.certificate_path.string(), certificate.error())));
    auto stored = pin_read_whole(paths.thumbprint_path);
    // Turns bad text into a read error, so it takes the same path as a failed read and never
    // reaches the comparison or its message.
    if (stored && !pin_valid_utf8(*stored))
        stored = Err(std::string("stream did not contain valid UTF-8"));
    if (!stored)
        return Err(pin_site_error(
            "VKM1203", fmt::format("failed to read pinned VKM certificate thumbprint {}: {}",
                                   paths.thumbprint_path.string(), stored.error())));
    const std::string actual = vkm_certificate_thumbprint(*certificate);
    // Surrounding white space and upper-case hex are tolerated: "AB12" with a line feed compares
    // as "ab12". The rest of the file must be the thumbprint and nothing else; a file name after
    // it is a mismatch.
    std::string expected(ozmira_shared::utils::white_space::trim_white_space(*stored));
    for (char& c : expected)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (expected != actual) return Err(vkm_pin_mismatch_error(expected, actual));
    return PinnedVkmCertificate{std::move(certificate).value(), actual, paths.certificate_path,
                                paths.thumbprint_path};
}

// Works from disk alone and does not ask the server whether the certificate is still in use. An
// empty optional is a success that means "nothing pinned"; a damaged pair or a wrong identity is
// an error, so callers must keep the two apart.
Result<std::optional<PinnedVkmCertificate>> load_pinned_vkm_certificate_cache(
    const NetworkEndpoint& endpoint, const std::optional<fs::path>& directory) {
    fs::path dir;
    if (directory) {
        dir = *directory;
    } else {
        auto resolved = vkm_cert_cache_dir();
        if (!resolved) return Err(std::move(resolved).error());
        dir = std::move(resolved).value();
    }
    const auto paths = vkm_cert_cache_paths(endpoint, dir);
    auto stored = vkm_pinned_pair_stored(endpoint, paths);
    if (!stored) return Err(std::move(stored).error());
    if (!*stored) return std::optional<PinnedVkmCertificate>{};
    auto pinned = verify_pinned_vkm_certificate(paths);
    if (!pinned) return Err(std::move(pinned).error());
    // Runs last, so the DER is parsed only after its bytes have matched the stored thumbprint.
    if (auto identity = check_vkm_certificate_san(endpoint, pinned->certificate); !identity)
        return Err(std::move(identity).error());
    return std::optional<PinnedVkmCertificate>(std::move(pinned).value());
}

bool is_ip_address(std::string_view host) {
    // inet_pton needs a terminated string, which a string_view does not promise. The host must
    // come without brackets, as endpoint_host_from_url returns it. The 16 bytes hold either
    // address family.
    const std::string text(host);
    unsigned char bytes[16];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// Turns the configured host into address bytes and looks for the same bytes among the
// certificate's iPAddress entries. An address written in a DNS entry or in the subject name does
// not count.
Result<void> check_vkm_certificate_san(const NetworkEndpoint& endpoint, std::string_view der) {
    const auto host = endpoint_host_from_url(endpoint.ip);
    if (!host)
        return Err(pin_site_error(
            "VKM1206", "cannot validate VKM certificate identity: endpoint host is empty"));
    // Comparing binary addresses lets different spellings of one IPv6 address match. A host that
    // parses as neither family is a name, and the function succeeds before it touches the DER.
    unsigned char address[16];
    int address_size = 0;
    if (::inet_pton(AF_INET, host->c_str(), address) == 1)
        address_size = 4;
    else if (::inet_pton(AF_INET6, host->c_str(), address) == 1)
        address_size = 16;
    else
        return {};
    // Used in the error messages only; the comparison works on `address`.
    char canonical[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address_size == 4 ? AF_INET : AF_INET6, address, canonical, sizeof canonical);

    // Clears leftovers of earlier OpenSSL calls, so that the text reported below belongs to this
    // parse.
    ERR_clear_error();
    // d2i_X509 moves the pointer it is given, hence a separate cursor.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
    if (!cert)
        return Err(pin_site_error(
            "VKM1206", fmt::format("failed to parse VKM certificate for SAN validation: {}",
                                   pin_openssl_error_text("not a DER X.509 certificate"))));
    // When X509_get_ext_d2i returns null, this value tells why: -1 for no such extension, -2 for
    // more than one, otherwise one that could not be decoded.
    int critical = 0;
    std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> names(
        static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr)),
        GENERAL_NAMES_free);
    if (!names) {
        if (critical == -1)
            return Err(pin_site_error(
                "VKM1206",
                fmt::format("VKM certificate is missing Subject Alternative Name for IP {}",
                            canonical)));
        const char* why = critical == -2 ? "the extension occurs more than once"
                                         : "the extension cannot be decoded";
        return Err(pin_site_error("VKM1206",
                                  fmt::format("failed to read VKM certificate SAN extension: {}",
                                              pin_openssl_error_text(why))));
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // The type must be checked before `d.iPAddress` is read, because `d` is a union.
        if (name->type != GEN_IPADD) continue;
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        // Equal length comes first: it keeps IPv4 (4 bytes) and IPv6 (16 bytes) apart and keeps
        // memcmp inside the entry. One match is enough.
        if (ASN1_STRING_length(ip) == address_size &&
            std::memcmp(ASN1_STRING_get0_data(ip), address,
                        static_cast<std::size_t>(address_size)) == 0)
            return {};
    }
    return Err(pin_site_error(
        "VKM1206",
        fmt::format("VKM certificate SAN does not include configured IP {}", canonical)));
}

// Without an address the " for ..." part is left out, as when the stored pair disagrees with
// itself and no server is involved.
ApiError vkm_pin_mismatch_error(std::string_view expected, std::string_view actual,
                                std::optional<std::string_view> address) {
    return pin_site_error(
        "VKM1205",
        fmt::format("VKM server certificate pin mismatch{}. Expected pinned SHA-256 {}, got {}. "
                    "The IP endpoint pin must refresh from /tls/certificate and pass SAN "
                    "validation before reconnecting.",
                    address ? fmt::format(" for {}", *address) : std::string(), expected, actual));
}

// `presented` is a thumbprint, not DER. That it differs from the pinned one is for the caller to
// establish, as load_pinned_vkm_certificate does; nothing here compares them.
ApiError vkm_certificate_changed_error(const PinnedVkmCertificate& pinned,
                                       std::string_view presented, std::string_view address) {
    return vkm_pin_mismatch_error(pinned.thumbprint, presented, address)
        .with_key("VKM1205.certificateChanged")
        .with_field("address", address)
        .with_field("expected", pinned.thumbprint)
        .with_field("actual", presented)
        .with_field("certificate_file", pinned.certificate_path.string())
        .with_field("thumbprint_file", pinned.thumbprint_path.string());
}

}  // namespace tessaro::adapters::vkm::infra::rest
