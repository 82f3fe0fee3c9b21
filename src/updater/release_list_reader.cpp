/*
 * Turns a release-list reply into records, or into one fault with its place, from the parser's
 * events and without building a JSON tree. The parser pulls bytes through CursorIterator, and the
 * handler looks at the same Cursor, so both know how far the reading has gone. ReleaseListHandler
 * moves from stage to stage, fills one record at a time and stores it when its container closes. A
 * handler method that returns false stops the parser, and the fault kept by then outweighs the
 * records already gathered. The body and the cursor must outlive the handler, which only refers to
 * them.
 */
#include "updater/release_list_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace updater {
namespace {

using Json = nlohmann::json;

// How far the parser has read. It reads through a CursorIterator, which moves `next`,
// so the handler can name the place of a fault that it finds itself.
struct Cursor {
    const char* begin;
    const char* next;
    const char* end;
    // The parser asked for a byte past the last one.
    bool end_seen = false;
};

// The input iterator the parser reads the body with. The parser only compares the
// reading iterator with the end marker, so equality means "both at the end".
class CursorIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The cursor is borrowed and shared by all copies of the iterator, so moving one copy moves
    // the others and the handler's view with them.
    explicit CursorIterator(Cursor* cursor) : cursor_(cursor) {}
    static CursorIterator end_marker() { return CursorIterator(nullptr); }

    // Needs a byte to be left: the end marker has no cursor, and at the end of the body `next`
    // points past the last byte.
    reference operator*() const { return *cursor_->next; }
    CursorIterator& operator++() {
        ++cursor_->next;
        return *this;
    }
    CursorIterator operator++(int) {
        CursorIterator before = *this;
        ++*this;
        return before;
    }
    // Comparing is not free of effects: at_end() notes in the cursor that the end was reached,
    // which end_of_number() reads later.
    friend bool operator==(const CursorIterator& a, const CursorIterator& b) {
        return a.at_end() == b.at_end();
    }

  private:
    bool at_end() const {
        if (cursor_ == nullptr) {
            return true;
        }
        if (cursor_->next == cursor_->end) {
            // Tells two cases of a number apart. In "[5]" the parser has also read the "]" when it
            // reports the 5, so 3 bytes read mean place 2; in "5" no byte follows, and 1 byte read
            // means place 1.
            cursor_->end_seen = true;
            return true;
        }
        return false;
    }

    Cursor* cursor_;
};

// " at line L column C" for the place after the first `offset` bytes of `body`.
std::string place(std::string_view body, std::size_t offset) {
    // With the body "[\n{}" and offset 4, one line break was read, so the line is 2; that line
    // starts at offset 2, so the column is 4 - 2 = 2. Right after a line break the column is 0.
    const std::string_view read = body.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(read, '\n'));
    const std::size_t last_break = read.rfind('\n');
    const std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

// Our words for the parser's own faults, found by what its message names; the first
// match wins.
constexpr std::pair<std::string_view, std::string_view> kSyntaxFaults[] = {
    {"number overflow", "number out of range"},
    {"invalid number", "invalid number"},
    {"invalid string: control character",
     "control character (\\u0000-\\u001F) found while parsing a string"},
    {"invalid string: ill-formed UTF-8", "invalid unicode code point"},
    {"invalid string: surrogate", "invalid unicode code point"},
    {"invalid string", "invalid escape"},
    {"invalid literal", "expected value"},
    {"while parsing object key", "key must be a string"},
    {"while parsing object separator", "expected `:`"},
    {"while parsing object", "expected `,` or `}`"},
    {"while parsing array", "expected `,` or `]`"},
};

// The order of the table carries meaning. Faults inside a token come before those of the context,
// since one message can name both, and "while parsing object key" comes before "while parsing
// object", which it contains. A message that matches no entry, such as an unexpected token where a
// value should stand, gets the last line.
std::string_view syntax_fault(std::string_view message) {
    for (const auto& [needle, description] : kSyntaxFaults) {
        if (message.find(needle) != std::string_view::npos) {
            return description;
        }
    }
    return "expected value";
}

// A value without parts as the parser gave it.
struct Scalar {
    enum class Kind { null, boolean, integer, floating_point, string, byte_array };

    // How a fault names the value, e.g. "integer `5`" or "string \"1.4\"".
    std::string unexpected() const {
        switch (kind) {
            case Kind::null:
                return "null";
            case Kind::boolean:
                return "boolean `" + text + "`";
            case Kind::integer:
                return "integer `" + text + "`";
            case Kind::floating_point:
                return "floating point `" + text + "`";
            case Kind::string:
                // Dumping puts the text in quotes and escapes line breaks and quotes in it, so the
                // fault stays on one line. With `replace`, ill-formed UTF-8 becomes a replacement
                // character instead of an exception.
                return "string " + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
            case Kind::byte_array:
                break;
        }
        return "byte array";
    }

    Kind kind;
    // The value as written; for a string, its unescaped text.
    std::string text = {};
};

// Which field of a record a value belongs to.
enum class Field { version, download_url, ignored };

// Where in the release list the parser stands.
enum class Stage { before_list, in_list, in_object_record, in_array_record, after_list };

// Builds the records from the parser's events and stops at the first fault.
class ReleaseListHandler {
  public:
    // Keeps a view and a reference, no copies; the cursor goes on moving while the handler reads
    // it.
    ReleaseListHandler(std::string_view body, const Cursor& cursor)
        : body_(body), cursor_(cursor) {}

    // For null, booleans and strings the parser has read exactly to the end of the value, so the
    // bytes read so far are its place; numbers need end_of_number().
    bool null() { return scalar({Scalar::Kind::null}, read_so_far()); }
    bool boolean(bool value) {
        return scalar({Scalar::Kind::boolean, value ? "true" : "false"}, read_so_far());
    }
    bool number_integer(std::int64_t value) {
        return scalar({Scalar::Kind::integer, std::to_string(value)}, end_of_number());
    }
    bool number_unsigned(std::uint64_t value) {
        return scalar({Scalar::Kind::integer, std::to_string(value)}, end_of_number());
    }
    bool number_float(double, const std::string& text) {
        return scalar({Scalar::Kind::floating_point, text}, end_of_number());
    }
    // The parser hands its string over as mutable, so the text can be moved out instead of copied.
    bool string(std::string& value) {
        return scalar({Scalar::Kind::string, std::move(value)}, read_so_far());
    }
    // The parser's event interface asks for this method, though JSON text has no binary values.
    bool binary(Json::binary_t&) { return scalar({Scalar::Kind::byte_array}, read_so_far()); }

    bool start_object(std::size_t) { return open(/*object=*/true); }
    bool start_array(std::size_t) { return open(/*object=*/false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name);

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error);

    // Moves the contents out, so it can be called only once, on a handler given up with std::move.
    // An empty list "[]" gives an empty vector and no fault.
    ReleaseListReading result() && {
        if (fault_) {
            return ReleaseListFault{std::move(*fault_)};
        }
        return std::move(releases_);
    }

  private:
    bool scalar(Scalar value, std::size_t where);
    bool field_value(Scalar value, Field field, std::size_t where);
    bool open(bool object);
    bool close();
    // Its false goes back through the calling method to the parser, so a caller must return it and
    // not carry on.
    bool fail(std::string description, std::size_t where) {
        fault_ = std::move(description) + place(body_, where);
        return false;
    }

    std::size_t read_so_far() const {
        return static_cast<std::size_t>(cursor_.next - cursor_.begin);
    }
    // A number ends only where the parser saw the next byte (or the end), one further.
    std::size_t end_of_number() const { return read_so_far() - (cursor_.end_seen ? 0 : 1); }

    std::string_view body_;
    const Cursor& cursor_;
    Stage stage_ = Stage::before_list;
    // Open containers, innermost last: true for an object.
    std::vector<bool> open_;
    // Above 0 while inside a value that the record ignores: its open containers.
    std::size_t skip_depth_ = 0;
    Release record_;
    // Set when the key is read, before its value. That is enough for close(), because a value of
    // the wrong type has already ended the parse.
    bool has_version_ = false;
    bool has_download_url_ = false;
    // Set by key() for the value that follows it; array records go by entries_ instead.
    Field field_ = Field::ignored;
    std::size_t entries_ = 0;
    std::vector<Release> releases_;
    std::optional<std::string> fault_;
};

bool ReleaseListHandler::scalar(Scalar value, std::size_t where) {
    // Must come before the stage is looked at: inside an ignored value the stage is still that of
    // the record, and field_ or entries_ would be applied to nested values.
    if (skip_depth_ > 0) {
        return true;
    }
    switch (stage_) {
        case Stage::before_list:
            return fail("invalid type: " + value.unexpected() + ", expected a sequence", where);
        case Stage::in_list:
            return fail("invalid type: " + value.unexpected() + ", expected struct Release", where);
        case Stage::in_object_record:
            return field_value(std::move(value), field_, where);
        case Stage::in_array_record: {
            // Position takes the place of a key here: in ["1.4", null] index 0 is the version and
            // index 1 the download address. Further values are let through and counted, and
            // close() then refuses the record for its length.
            const std::size_t index = entries_++;
            const Field field = index == 0   ? Field::version
                                : index == 1 ? Field::download_url
                                             : Field::ignored;
            return field_value(std::move(value), field, where);
        }
        case Stage::after_list:
            break;
    }
    return true;
}

bool ReleaseListHandler::field_value(Scalar value, Field field, std::size_t where) {
    const bool is_string = value.kind == Scalar::Kind::string;
    // Null is accepted for the download address alone and leaves it as the fresh record had it; a
    // null version is a fault. Ignored fields take a value of any kind.
    const bool accepted =
        is_string || (value.kind == Scalar::Kind::null && field == Field::download_url);
    if (field != Field::ignored && !accepted) {
        return fail("invalid type: " + value.unexpected() + ", expected a string", where);
    }
    if (field == Field::version) {
        record_.version = std::move(value.text);
    } else if (field == Field::download_url && is_string) {
        record_.download_url = std::move(value.text);
    }
    return true;
}

bool ReleaseListHandler::open(bool object) {
    // Done for ignored containers too, because close() pops once for each end event, and
    // parse_error() names the innermost open container.
    open_.push_back(object);
    // For {"notes": {"a": [1]}} the depth goes to 1 at the inner object, 2 at the array, and back
    // to 0 when both are closed; only then do events concern the record again.
    if (skip_depth_ > 0) {
        ++skip_depth_;
        return true;
    }
    const std::string what = object ? "map" : "sequence";
    switch (stage_) {
        case Stage::before_list:
            if (object) {
                return fail("invalid type: map, expected a sequence", read_so_far());
            }
            stage_ = Stage::in_list;
            return true;
        case Stage::in_list:
            // Clears everything the previous record left behind, or its keys would count as
            // duplicates in this one.
            record_ = Release{};
            has_version_ = has_download_url_ = false;
            field_ = Field::ignored;
            entries_ = 0;
            stage_ = object ? Stage::in_object_record : Stage::in_array_record;
            return true;
        case Stage::in_object_record:
            if (field_ != Field::ignored) {
                return fail("invalid type: " + what + ", expected a string", read_so_far());
            }
            skip_depth_ = 1;
            return true;
        case Stage::in_array_record:
            // The first two places hold strings, so a container there is a fault at once; a later
            // one is skipped but still counted for the length check.
            if (entries_++ < 2) {
                return fail("invalid type: " + what + ", expected a string", read_so_far());
            }
            skip_depth_ = 1;
            return true;
        case Stage::after_list:
            break;
    }
    return true;
}

bool ReleaseListHandler::close() {
    open_.pop_back();
    // An ignored container ends without touching the stage, so its end is not taken for the end of
    // the record.
    if (skip_depth_ > 0) {
        --skip_depth_;
        return true;
    }
    switch (stage_) {
        // Records set the stage back to in_list when they close, so an end event met here is that
        // of the list itself.
        case Stage::in_list:
            stage_ = Stage::after_list;
            return true;
        case Stage::in_object_record:
            // Only the version is required; a record without "download_url" is kept.
            if (!has_version_) {
                return fail("missing field `version`", read_so_far());
            }
            break;
        case Stage::in_array_record:
            if (entries_ != 2) {
                return fail("invalid length " + std::to_string(entries_) +
                                ", expected struct Release with 2 elements",
                            read_so_far());
            }
            break;
        case Stage::before_list:
        case Stage::after_list:
            return true;
    }
    // Reached from both kinds of record once its check has passed.
    releases_.push_back(std::move(record_));
    stage_ = Stage::in_list;
    return true;
}

bool ReleaseListHandler::key(std::string& name) {
    // Keys inside an ignored value may also be called "version"; they must not change field_ or
    // count as duplicates.
    if (skip_depth_ > 0 || stage_ != Stage::in_object_record) {
        return true;
    }
    field_ = name == "version"        ? Field::version
             : name == "download_url" ? Field::download_url
                                      : Field::ignored;
    bool* seen = field_ == Field::version        ? &has_version_
                 : field_ == Field::download_url ? &has_download_url_
                                                 : nullptr;
    // The exchange marks the key as seen and tells whether it already was, so the second
    // occurrence fails, even if the first held null.
    if (seen != nullptr && std::exchange(*seen, true)) {
        return fail("duplicate field `" + name + "`", read_so_far());
    }
    return true;
}

bool ReleaseListHandler::parse_error(std::size_t position, const std::string&,
                                     const nlohmann::detail::exception& error) {
    // The parser counts the end of the input as one more byte read.
    const std::size_t where = std::min(position, body_.size());
    // Comes before the test for the end of input: once the list is closed, even a token cut short,
    // as in "[] t", counts as trailing characters.
    if (stage_ == Stage::after_list) {
        return fail("trailing characters", where);
    }
    if (position > body_.size()) {
        const bool in_string =
            std::string_view(error.what()).find("invalid string") != std::string_view::npos;
        const std::string_view inside = in_string       ? "a string"
                                        : open_.empty() ? "a value"
                                        : open_.back()  ? "an object"
                                                        : "a list";
        return fail("EOF while parsing " + std::string(inside), where);
    }
    return fail(std::string(syntax_fault(error.what())), where);
}

}  // namespace

ReleaseListReading read_release_list(std::string_view body) {
    // The parser would skip a byte-order mark; a reply must not carry one.
    if (body.starts_with('\xEF')) {
        return ReleaseListFault{"expected value" + place(body, 1)};
    }
    Cursor cursor{body.data(), body.data(), body.data() + body.size()};
    ReleaseListHandler handler(body, cursor);
    // The returned bool can be dropped: when the parse fails, the handler already holds the fault.
    Json::sax_parse(CursorIterator(&cursor), CursorIterator::end_marker(), &handler);
    return std::move(handler).result();
}

}  // namespace updater
