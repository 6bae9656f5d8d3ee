// A reference JSON validator (Boost.JSON's parser with a handler that keeps nothing), for fuzzing and benchmarks.
// Exactly one translation unit of a program that includes this must also include <boost/json/src.hpp>.
#pragma once

#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillfen::reference {

// Accepts every parse event and keeps nothing.
struct DiscardingHandler {
    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(std::size_t, error_code&) { return true; }
    bool on_object_begin(error_code&) { return true; }
    bool on_object_end(std::size_t, error_code&) { return true; }
    bool on_string_part(string_view, std::size_t, error_code&) { return true; }
    bool on_string(string_view, std::size_t, error_code&) { return true; }
    bool on_key_part(string_view, std::size_t, error_code&) { return true; }
    bool on_key(string_view, std::size_t, error_code&) { return true; }
    bool on_number_part(string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, string_view, error_code&) { return true; }
    bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
    bool on_double(double, string_view, error_code&) { return true; }
    bool on_bool(bool, error_code&) { return true; }
    bool on_null(error_code&) { return true; }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }
};

// Validates whole JSON texts: strict RFC 8259 except that bytes outside UTF-8
// are allowed in strings; nesting up to maxDepth. Reusable across texts.
class JsonValidator {
public:
    explicit JsonValidator(std::size_t maxDepth) : parser_(options(maxDepth)) {}

    bool accepts(std::string_view text)
    {
        parser_.reset();
        boost::json::error_code ec;
        const std::size_t used = parser_.write_some(false, text.data(), text.size(), ec);
        return !ec && used == text.size();
    }

private:
    static boost::json::parse_options options(std::size_t maxDepth)
    {
        boost::json::parse_options o;
        o.allow_invalid_utf8 = true;
        o.max_depth = maxDepth;
        return o;
    }

    boost::json::basic_parser<DiscardingHandler> parser_;
};

} // namespace quillfen::reference
