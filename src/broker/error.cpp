// The broker module's error category and its texts.
#include "broker/error.hpp"

#include <string_view>

namespace quillfen::broker {
namespace {

class Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "quillfen.broker"; }
    // The int is whatever make_error_code stored.
    std::string message(int value) const override
    {
        switch (static_cast<Error>(value)) {
        case Error::unreadableUrl:
            return "URL cannot be read";
        case Error::timedOut:
            return "broker exchange timed out";
        case Error::bodyTooLarge:
            return "broker reply body too large";
        }
        // Values outside the enum, such as 0, fall through the switch to this text.
        return "unknown broker error";
    }
};

} // namespace

const std::error_category& errorCategory()
{
    // One static instance, because categories compare by address.
    static const Category category;
    return category;
}

// Found by argument-dependent lookup, which with is_error_code_enum lets an Error convert to
// std::error_code implicitly.
std::error_code make_error_code(Error error)
{
    return {static_cast<int>(error), errorCategory()};
}

} // namespace quillfen::broker
