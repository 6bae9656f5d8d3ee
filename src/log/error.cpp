// The log module's error category and its texts.
#include "log/error.hpp"

#include <string_view>

namespace quillfen::log {
namespace {

constexpr std::string_view kSyslogDeliveryError = "Unix syslog delivery error";
constexpr std::string_view kUnknownError = "unknown log error";

// This category names the module's errors and gives their texts; Error values become error codes
// through it.
class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "quillfen.log"; }
    std::string message(int value) const override
    {
        // Any value that is not a listed Error falls through to the generic text.
        switch (static_cast<Error>(value)) {
        case Error::syslogDelivery:
            return std::string(kSyslogDeliveryError);
        }
        return std::string(kUnknownError);
    }
};

} // namespace

const std::error_category& errorCategory()
{
    // A function-local static yields one category object, and error categories are compared by
    // address.
    static const Category category;
    return category;
}

std::error_code make_error_code(Error error)
{
    return {static_cast<int>(error), errorCategory()};
}

} // namespace quillfen::log
