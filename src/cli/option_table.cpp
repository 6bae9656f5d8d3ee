// The five options: names, defaults, usage strings and the variables they fill.
#include "cli/option_table.hpp"

#include "cli/options.hpp"

#include <array>

namespace quillfen::cli {

namespace {

// Each option's name is matched exactly, case included, by findOption, and its default is what the
// usage text shows, whatever the command line later stores.
constexpr std::string_view kListenPortName = "listen-port";
constexpr std::string_view kListenPortDefault = ":9201";
constexpr std::string_view kListenPortUsage = "specify listen port for exporter";

constexpr std::string_view kUrlName = "url";
constexpr std::string_view kUrlDefault = "http://127.0.0.1:15672";
constexpr std::string_view kUrlUsage = "specify your rmq api url";

constexpr std::string_view kUsernameName = "username";
constexpr std::string_view kUsernameDefault = "user";
constexpr std::string_view kUsernameUsage = "specify user for rmq authentication";

constexpr std::string_view kPasswordName = "password";
constexpr std::string_view kPasswordDefault = "tromek";
constexpr std::string_view kPasswordUsage = "specify password for rmq authentication";

constexpr std::string_view kConsumerName = "consumer";
constexpr std::string_view kConsumerDefault = "tarnwick_fs_conferences_shared";
constexpr std::string_view kConsumerUsage = "specify consumer name in rmq";

// The array's order is the registration order that optionTable hands out; each entry's last member
// points at the string a parsed value is stored into, so those variables must outlive every use of
// the table.
const std::array<OptionEntry, 5> kOptions{{
    {kListenPortName, kListenPortDefault, kListenPortUsage, &listen_port},
    {kUrlName, kUrlDefault, kUrlUsage, &url},
    {kUsernameName, kUsernameDefault, kUsernameUsage, &username},
    {kPasswordName, kPasswordDefault, kPasswordUsage, &password},
    {kConsumerName, kConsumerDefault, kConsumerUsage, &consumer},
}};

} // namespace

// The span views the static array, so it stays valid for the whole run and no entry is copied.
std::span<const OptionEntry> optionTable()
{
    return kOptions;
}

// A linear scan that returns the first entry whose name equals name; with duplicate names the
// earlier entry wins, and an empty table or no match gives nullptr.
const OptionEntry* findOption(std::span<const OptionEntry> table, std::string_view name)
{
    for (const auto& entry : table) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace quillfen::cli
