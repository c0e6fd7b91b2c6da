// Subject segments, scopes and subjects built from arbitrary texts (the input split at line feeds
// into namespace, adapter, instance, domain, action and verb): no crash or undefined behaviour; a
// normalised segment holds only [a-z0-9-], is never longer than its input and normalises to
// itself; every subject built has six tokens of that alphabet and fits the server's line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ozmira_shared/nats/subject.hpp"

namespace {

namespace nats = ozmira_shared::nats;

bool segment_alphabet(std::string_view s) {
    return !s.empty() &&
           s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

void check_subject(const ozmira_shared::Result<std::string>& subject) {
    if (!subject) {
        const auto& code = subject.error().error_code;
        if (code != "NT0101" && code != "NT0102") std::abort();
        return;
    }
    if (subject->size() > nats::kMaxSubjectLength) std::abort();
    std::size_t tokens = 0;
    std::string_view rest = *subject;
    for (;;) {
        const auto dot = rest.find('.');
        if (!segment_alphabet(rest.substr(0, dot))) std::abort();
        ++tokens;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (tokens != 6) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() < 5) {
        const auto cut = input.find('\n');
        if (cut == std::string_view::npos) break;
        parts.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    parts.push_back(input);
    while (parts.size() < 6) parts.push_back("x");

    static const char* const kLabels[] = {"namespace", "adapter", "instance",
                                          "domain",    "action",  "verb"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto normal = nats::normalize_subject_segment(kLabels[i], parts[i]);
        if (!normal) continue;
        if (!segment_alphabet(*normal) || normal->size() > parts[i].size()) std::abort();
        auto again = nats::normalize_subject_segment(kLabels[i], *normal);
        if (!again || *again != *normal) std::abort();
    }

    auto scope = nats::broker_subject_scope(parts[0], parts[1], parts[2]);
    if (!scope) return 0;
    check_subject(nats::build_subject(*scope, parts[3], parts[4], parts[5]));
    for (const auto& operation : nats::subject_operations()) {
        auto subject = operation.build(*scope);
        if (!subject) std::abort();  // a scope that was made fits every subject of the protocol
        check_subject(subject);
    }
    return 0;
}
