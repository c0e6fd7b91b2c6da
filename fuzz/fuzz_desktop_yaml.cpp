// The desktop program's YAML source on arbitrary bytes: a document becomes buffered content (or
// the parser's error) and is read as the runtime configuration. No crash, leak, runaway alias
// expansion or undefined behaviour; a configuration that reads writes as JSON and reads back to
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/config_dm/runtime_config_dm.hpp"
#include "infra/yaml/yaml_source.hpp"
#include "ozmira_shared/codec/api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace codec = ozmira_shared::codec;
    using ozmira_halvo::domain::config_dm::RuntimeConfig;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto content = ozmira_halvo::infra::yaml::parse_yaml_content(text);
    if (!content) return 0;
    (void)codec::value_text(*content);
    auto config = codec::read_content<RuntimeConfig>(*content);
    if (!config) return 0;
    auto written = codec::write_text(*config);
    if (!written) std::abort();
    auto again = codec::read_text<RuntimeConfig>(*written);
    if (!again || !(*again == *config)) std::abort();
    return 0;
}
