// The SOQL reader and SQL writer of the DuckDB-backed fake org. Identifiers in the statement are the
// schema's own names; every text and number of the query is bound as a parameter; dates are written from
// the integers read.
#include "support/soql_rewrite.h"

#include "core/ascii_case.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

namespace quorvel::testing {

namespace {

using namespace std::chrono;

// Turns one SOQL query into a DuckDB statement in two passes. tokenize cuts the text into tokens,
// then Rewriter::run walks them by recursive descent, checking names against the schema and
// building SQL text as it goes. GROUP BY is read before HAVING, ORDER BY and the select list are
// checked, since those depend on the grouped fields. Values become question marks whose parameters
// are collected in reading order, so the clauses have to be joined in that same order. A refusal
// at any depth travels up as a Result error with a Salesforce error code.
constexpr const char* kMalformed = "MALFORMED_QUERY";
constexpr const char* kInvalidField = "INVALID_FIELD";
constexpr const char* kInvalidType = "INVALID_TYPE";

AppError refuse(const char* code, std::string message) {
    return make_app_error_owned(code, std::move(message));
}

// The cast matters: std::toupper is undefined for a negative char, which a byte of UTF-8 text can
// be.
std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Dates and dateTimes are separate kinds because compare refuses a date for a dateTime field and
// the reverse. kEnd closes the list and stands for the end of the query.
enum class Tok { kWord, kString, kNumber, kDate, kDateTime, kSymbol, kEnd };

struct Token {
    Tok kind;
    std::string text;     // a word or symbol as written; a string's decoded value; a number's digits
    sys_seconds instant;  // dates (midnight UTC) and dateTimes, in UTC
};

// False when the text is too short, so callers can probe near the end of the query without a
// bounds check of their own.
bool digits_at(std::string_view s, size_t at, size_t count) {
    if (at + count > s.size()) return false;
    for (size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Checks nothing itself: the range must lie inside the text and hold digits, so digits_at has to
// pass first. With no digit at the start the result stays 0.
int number_at(std::string_view s, size_t at, size_t count) {
    int value = 0;
    std::from_chars(s.data() + at, s.data() + at + count, value);
    return value;
}

// A date "YYYY-MM-DD" or dateTime "YYYY-MM-DDThh:mm:ss[.fff](Z|+hh:mm|-hh:mm)" at `at`; the length read.
Result<size_t> read_date(std::string_view s, size_t at, Token& token) {
    // tokenize has already checked the digits and dashes of the first ten characters, so the parts
    // are read by position: year at 0, month at 5, day at 8.
    year_month_day day{year{number_at(s, at, 4)}, month{static_cast<unsigned>(number_at(s, at + 5, 2))},
                       std::chrono::day{static_cast<unsigned>(number_at(s, at + 8, 2))}};
    // ok() knows the length of each month: 2025-02-30 is refused here, while 2024-02-29 passes as
    // a leap day.
    if (!day.ok()) return refuse(kMalformed, "invalid date: " + std::string(s.substr(at, 10)));
    token.instant = sys_days(day);
    token.kind = Tok::kDate;
    size_t end = at + 10;
    // Without a T the token is a plain date of ten characters, and its instant stays at midnight
    // UTC.
    if (end >= s.size() || s[end] != 'T') return size_t{10};
    // The size check stands before the colon tests because s[end + 3] and s[end + 6] may only be
    // looked at once the nine characters of Thh:mm:ss are known to be there.
    if (!digits_at(s, end + 1, 2) || s.size() < end + 9 || s[end + 3] != ':' || !digits_at(s, end + 4, 2) ||
        s[end + 6] != ':' || !digits_at(s, end + 7, 2))
        return refuse(kMalformed, "invalid dateTime near: " + std::string(s.substr(at, 20)));
    int h = number_at(s, end + 1, 2), m = number_at(s, end + 4, 2), sec = number_at(s, end + 7, 2);
    if (h > 23 || m > 59 || sec > 59)
        return refuse(kMalformed, "invalid time in: " + std::string(s.substr(at)));
    end += 9;
    // Fractions are stepped over and dropped, since the instant counts whole seconds: 10:00:00.900
    // is read as 10:00:00.
    if (end < s.size() && s[end] == '.') {
        ++end;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end])))
            ++end;
    }
    seconds offset{0};
    if (end < s.size() && s[end] == 'Z') {
        ++end;
    } else if (end < s.size() && (s[end] == '+' || s[end] == '-') && digits_at(s, end + 1, 2) &&
               end + 5 < s.size() + 0 && s[end + 3] == ':' && digits_at(s, end + 4, 2)) {
        offset = hours{number_at(s, end + 1, 2)} + minutes{number_at(s, end + 4, 2)};
        if (s[end] == '-') offset = -offset;
        end += 6;
    } else {
        return refuse(kMalformed, "a dateTime needs a time zone (Z or +hh:mm): " + std::string(s.substr(at)));
    }
    // The offset says how far the written time is ahead of UTC, so it is subtracted:
    // 2025-03-04T01:00:00+02:00 becomes 2025-03-03 23:00 UTC, a day earlier than written.
    token.instant += hours{h} + minutes{m} + seconds{sec} - offset;
    token.kind = Tok::kDateTime;
    return end - at;
}

// Reads left to right, one token per round, and stops at the first bad one. The order of the
// branches matters: dates are tried before numbers, or else 2025-03-04 would come out as the three
// numbers 2025, -03 and -04.
Result<std::vector<Token>> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        Token token{Tok::kSymbol, {}, {}};
        if (std::isalpha(c) || c == '_') {
            size_t start = i;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                ++i;
            // Keywords, field names and literals such as TODAY all become kWord with their letter
            // case kept. Which one a word is depends on its place, so the parser decides that.
            token = {Tok::kWord, std::string(s.substr(start, i - start)), {}};
        } else if (digits_at(s, i, 4) && i + 10 <= s.size() && s[i + 4] == '-' && digits_at(s, i + 5, 2) &&
                   s[i + 7] == '-' && digits_at(s, i + 8, 2)) {
            // read_date sets the token's kind and instant; the text as written is added for
            // messages.
            QV_TRY_ASSIGN(size_t length, read_date(s, i, token));
            token.text = std::string(s.substr(i, length));
            i += length;
        } else if (std::isdigit(c) ||
                   (c == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // Steps over the first character, which is a digit or a minus with a digit behind it.
            // A minus without a digit never gets here and is refused as an unexpected character.
            size_t start = i++;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                ++i;
            if (i < s.size() && s[i] == '.') {
                ++i;
                // A decimal point needs a digit after it, so "5." is refused instead of being read
                // as 5.
                if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
                    return refuse(kMalformed, "invalid number: " + std::string(s.substr(start, i - start)));
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
                    ++i;
            }
            token = {Tok::kNumber, std::string(s.substr(start, i - start)), {}};
        } else if (c == '\'') {
            std::string value;
            bool closed = false;
            // The loop is left at the closing quote, already stepped over, or when the text runs
            // out, which leaves closed false. The token holds the decoded text without its quotes:
            // 'O\'Neil' gives O'Neil.
            for (++i; i < s.size(); ++i) {
                if (s[i] == '\'') {
                    closed = true;
                    ++i;
                    break;
                }
                if (s[i] != '\\') {
                    value.push_back(s[i]);
                    continue;
                }
                // A backslash as the very last character leaves the literal open, so it is refused
                // below as not closed.
                if (++i >= s.size()) break;
                switch (s[i]) {
                    case 'n':
                        value.push_back('\n');
                        break;
                    case 'r':
                        value.push_back('\r');
                        break;
                    case 't':
                        value.push_back('\t');
                        break;
                    case 'b':
                        value.push_back('\b');
                        break;
                    case 'f':
                        value.push_back('\f');
                        break;
                    case '\'':
                    case '"':
                    case '\\':
                        value.push_back(s[i]);
                        break;
                    default:
                        return refuse(kMalformed, std::string("invalid escape sequence: \\") + s[i]);
                }
            }
            if (!closed) return refuse(kMalformed, "a string literal is not closed");
            token = {Tok::kString, std::move(value), {}};
        } else {
            // A two-character operator replaces the single character, so "<=" is one token and not
            // "<" followed by "=". At the last character substr returns just that one, which
            // matches none of these.
            static constexpr std::string_view kTwo[] = {"!=", "<>", "<=", ">="};
            std::string symbol(1, s[i]);
            for (auto two : kTwo)
                if (s.substr(i, 2) == two) symbol = std::string(two);
            // A lone ! is refused here, because it has a meaning only as the start of "!=".
            if (symbol.size() == 1 && std::string_view("(),=<>:.").find(symbol[0]) == std::string_view::npos)
                return refuse(kMalformed, "unexpected character: " + symbol);
            i += symbol.size();
            token = {Tok::kSymbol, std::move(symbol), {}};
        }
        tokens.push_back(std::move(token));
    }
    // The closing token means the list is never empty, which peek needs to work out its last
    // index.
    tokens.push_back({Tok::kEnd, {}, {}});
    return tokens;
}

// A value on the right of a comparison.
struct Value {
    // kind tells which of the other fields count. Both kDate and kDateTime use instant, and kNull
    // uses none of them.
    enum Kind { kNull, kBool, kText, kNumber, kDate, kDateTime, kRange } kind;
    std::string text;
    double number = 0;
    bool flag = false;
    sys_seconds instant;
    sys_days first, last;  // kRange: the days of a date literal, both included
};

// The left side of a comparison, or a sort key or result column, ready as SQL. For a plain field
// sql is the schema's name in double quotes, so callers cut off the first and last character to
// get the name back for a look in grouped_.
struct Operand {
    std::string sql;
    FieldKind kind;
    bool text_compare = false;  // compared without letter case, as Salesforce compares texts
};

// The functions a query may call. operand treats the first four by name and passes what is left,
// MIN and MAX, to DuckDB as written, so a name added here needs a look there too.
const char* const kAggregates[] = {"COUNT", "COUNT_DISTINCT", "SUM", "AVG", "MIN", "MAX"};

// Good for one query: at_, grouped_ and parameters_ grow while run works and are not reset, and
// run moves the parameters out at the end. The schema is held by reference and object_ points into
// it, so the schema has to outlive the instance.
class Rewriter {
  public:
    Rewriter(std::vector<Token> tokens, const OrgSchema& schema, sys_days today)
        : tokens_(std::move(tokens)), schema_(schema), today_(today) {}

    Result<RewrittenQuery> run();

  private:
    struct Item {
        // Kept in upper case so the comparisons with "COUNT" and "SUM" hold however the query
        // spells the function.
        std::string function;  // upper case; empty for a plain field
        std::string field;     // empty for COUNT()
        std::string alias;
    };

    // An index past the end is held at the last token, kEnd. That lets value() step on before it
    // knows what it read, and lets word() look ahead at the end of the query.
    const Token& peek(size_t ahead = 0) const { return tokens_[std::min(at_ + ahead, tokens_.size() - 1)]; }
    // Matches kWord tokens only, so a quoted 'from' is not mistaken for the keyword.
    bool word(std::string_view keyword, size_t ahead = 0) const {
        return peek(ahead).kind == Tok::kWord && ascii_iequals(peek(ahead).text, keyword);
    }
    bool symbol(std::string_view text) const { return peek().kind == Tok::kSymbol && peek().text == text; }
    // Steps on only when the keyword is there, so a clause that may be absent can be probed
    // without moving the position.
    bool take_word(std::string_view keyword) {
        if (!word(keyword)) return false;
        ++at_;
        return true;
    }
    bool take_symbol(std::string_view text) {
        if (!symbol(text)) return false;
        ++at_;
        return true;
    }
    // Names the token at at_, so a caller that has stepped past the offending token must step back
    // first, as value() does.
    AppError unexpected() const {
        if (peek().kind == Tok::kEnd) return refuse(kMalformed, "unexpected end of query");
        return refuse(kMalformed, "unexpected token: " + peek().text);
    }
    Status expect_symbol(std::string_view text) {
        if (take_symbol(text)) return ok_status();
        return unexpected();
    }
    static bool is_aggregate(std::string_view name) {
        for (const char* aggregate : kAggregates)
            if (ascii_iequals(name, aggregate)) return true;
        return false;
    }
    // True for the words that open a clause or join conditions, which therefore cannot serve as a
    // field name or alias.
    bool reserved(const Token& token) const;

    Result<Item> read_item(bool in_select);
    Result<const OrgField*> field(const std::string& name) const;
    Result<Operand> operand(const Item& item) const;
    Result<std::string> condition(bool having);
    Result<std::string> comparison(bool having);
    Result<Value> value();
    Result<std::string> compare(const Operand& left, const std::string& op, const Value& right);
    // Parameters are matched by position, so call this once for each "?" and in the order the
    // pieces will stand: Amount > 5 AND Name = 'x' binds 5 first and x second.
    std::string bind(SqlParameter parameter) {
        parameters_.push_back(std::move(parameter));
        return "?";
    }

    std::vector<Token> tokens_;
    const OrgSchema& schema_;
    sys_days today_;
    size_t at_ = 0;
    // Null until run has read FROM. field and operand follow it without a check, so neither may be
    // called sooner.
    const OrgObject* object_ = nullptr;
    std::vector<std::string> grouped_;  // canonical names
    std::vector<SqlParameter> parameters_;
};

// read_item asks this so that in "SELECT Id FROM User" the word FROM ends the item instead of
// becoming an alias of Id. Letter case is ignored.
bool Rewriter::reserved(const Token& token) const {
    static constexpr std::string_view kWords[] = {"FROM",  "WHERE",  "GROUP", "HAVING", "ORDER",
                                                  "LIMIT", "OFFSET", "AND",   "OR",     "NOT"};
    if (token.kind != Tok::kWord) return false;
    for (auto keyword : kWords)
        if (ascii_iequals(token.text, keyword)) return true;
    return false;
}

// Reads a field, an aggregate call or COUNT() and steps past it. Names are not checked against the
// object here, because the select list is read before FROM has told which object it is.
Result<Rewriter::Item> Rewriter::read_item(bool in_select) {
    if (peek().kind != Tok::kWord || reserved(peek())) return unexpected();
    Item item;
    std::string name = peek().text;
    ++at_;
    // Only one object is queried, so a path such as Account.Name has nothing to resolve to and is
    // refused at its dot.
    if (symbol(".")) return refuse(kMalformed, "relationship fields are not supported: " + name);
    if (take_symbol("(")) {
        if (!is_aggregate(name)) return refuse(kMalformed, "function not supported: " + name);
        item.function = upper(name);
        if (word("SELECT")) return refuse(kMalformed, "sub-selects are not supported");
        // Without a field between the parentheses only COUNT goes on, leaving item.field empty;
        // operand turns that into COUNT(*).
        if (peek().kind == Tok::kWord) {
            item.field = peek().text;
            ++at_;
        } else if (item.function != "COUNT") {
            return refuse(kMalformed, item.function + "() needs a field");
        }
        QV_TRY_STATUS(expect_symbol(")"));
    } else {
        item.field = std::move(name);
    }
    // Aliases are looked for in the select list alone. Elsewhere the next word belongs to the
    // clause, like DESC in "ORDER BY Name DESC", and must stay unread.
    if (in_select && peek().kind == Tok::kWord && !reserved(peek())) {
        item.alias = peek().text;
        ++at_;
    }
    return item;
}

// Letter case is ignored, but the entry found carries the schema's spelling: "stagename" leads to
// StageName. The later exact comparisons with grouped_ rely on that. The pointer aims into the
// schema, so nothing is to be freed.
Result<const OrgField*> Rewriter::field(const std::string& name) const {
    for (const auto& candidate : object_->fields)
        if (ascii_iequals(candidate.name, name)) return &candidate;
    return refuse(kInvalidField, "No such column '" + name + "' on entity '" + object_->name + "'");
}

Result<Operand> Rewriter::operand(const Item& item) const {
    if (item.field.empty()) return Operand{"COUNT(*)", FieldKind::kNumber, false};
    QV_TRY_ASSIGN(const OrgField* f, field(item.field));
    // The quotes let DuckDB take the name as a column even where it is also an SQL word. The name
    // comes from the schema, not from the query text.
    const std::string column = "\"" + f->name + "\"";
    // Only text fields are compared without letter case; ids keep theirs, so two ids that differ
    // in case alone stay different.
    if (item.function.empty()) return Operand{column, f->kind, f->kind == FieldKind::kText};
    if (item.function == "COUNT") return Operand{"COUNT(" + column + ")", FieldKind::kNumber, false};
    if (item.function == "COUNT_DISTINCT")
        return Operand{"COUNT(DISTINCT " + column + ")", FieldKind::kNumber, false};
    if (item.function == "SUM" || item.function == "AVG") {
        if (f->kind != FieldKind::kNumber)
            return refuse(kMalformed, item.function + " needs a number field: " + f->name);
        return Operand{item.function + "(" + column + ")", FieldKind::kNumber, false};
    }
    return Operand{item.function + "(" + column + ")", f->kind, false};  // MIN and MAX keep the type
}

// Reads one literal and steps past it. at_ moves on first, so the branches that refuse the token
// itself step back before they report it. A word becomes null, a boolean or a range of days,
// worked out from today_.
Result<Value> Rewriter::value() {
    const Token token = peek();
    ++at_;
    Value v{Value::kNull, {}, 0, false, {}, {}, {}};
    switch (token.kind) {
        case Tok::kString:
            v.kind = Value::kText;
            v.text = token.text;
            return v;
        case Tok::kNumber: {
            v.kind = Value::kNumber;
            auto [ptr, error] =
                std::from_chars(token.text.data(), token.text.data() + token.text.size(), v.number);
            // tokenize has checked the shape, so what fails here is a number outside the range of
            // a double.
            if (error != std::errc()) return refuse(kMalformed, "invalid number: " + token.text);
            return v;
        }
        case Tok::kDate:
            v.kind = Value::kDate;
            v.instant = token.instant;
            return v;
        case Tok::kDateTime:
            v.kind = Value::kDateTime;
            v.instant = token.instant;
            return v;
        case Tok::kWord:
            break;
        default:
            --at_;
            return unexpected();
    }
    const std::string name = upper(token.text);
    if (name == "NULL") return v;
    if (name == "TRUE" || name == "FALSE") {
        v.kind = Value::kBool;
        v.flag = name == "TRUE";
        return v;
    }
    v.kind = Value::kRange;
    const year_month_day ymd{today_};
    if (name == "TODAY" || name == "YESTERDAY" || name == "TOMORROW") {
        // A single day is a range whose ends are equal, so compare treats it like any longer
        // range.
        v.first = v.last = today_ + days{name == "TODAY" ? 0 : name == "TOMORROW" ? 1 : -1};
    } else if (name == "THIS_MONTH") {
        v.first = sys_days(ymd.year() / ymd.month() / 1);
        // The bare last is chrono's marker for the final day of a month, not v.last: for February
        // 2024 it gives the 29th.
        v.last = sys_days(ymd.year() / ymd.month() / last);
    } else if (name == "THIS_QUARTER") {
        // Whole-number division finds the first month of the quarter. For August, (8 - 1) / 3 * 3
        // + 1 is 2 * 3 + 1 = 7, so the range runs from 1 July to 30 September.
        const unsigned first_month = (static_cast<unsigned>(ymd.month()) - 1) / 3 * 3 + 1;
        v.first = sys_days(ymd.year() / month{first_month} / 1);
        v.last = sys_days(ymd.year() / month{first_month + 2} / last);
    } else if (name == "THIS_YEAR") {
        v.first = sys_days(ymd.year() / January / 1);
        v.last = sys_days(ymd.year() / December / 31);
    } else if (name == "LAST_N_DAYS" || name == "NEXT_N_DAYS") {
        // The tokens expected are ":" and a number. Turning away "." and "-" keeps out 1.5 and -5,
        // so n is zero or more from here on.
        if (!take_symbol(":") || peek().kind != Tok::kNumber ||
            peek().text.find_first_of(".-") != std::string::npos)
            return refuse(kMalformed, name + " needs a whole number of days, as in " + name + ":90");
        int n = 0;
        auto [ptr, error] = std::from_chars(peek().text.data(), peek().text.data() + peek().text.size(), n);
        // The cap is about 273 years, which keeps a day counted from a present-day today within
        // the four-digit years that date_sql writes. A number too large for an int is refused by
        // the same test.
        if (error != std::errc() || n > 100000)
            return refuse(kMalformed, "invalid number of days: " + peek().text);
        ++at_;
        // LAST_N_DAYS:n runs from n days back through today; NEXT_N_DAYS:n from tomorrow for n days.
        if (name == "LAST_N_DAYS") {
            // With n = 7 on 10 March this is 3 to 10 March, eight days in all, because today is
            // counted on top.
            v.first = today_ - days{n};
            v.last = today_;
        } else {
            // With n = 7 on 10 March this is 11 to 17 March, seven days, with today left out.
            v.first = today_ + days{1};
            v.last = today_ + days{n};
        }
    } else {
        --at_;
        return refuse(kMalformed, "unexpected token: " + token.text);
    }
    return v;
}

// Zero padding gives the ISO form DuckDB reads: 4 March 2025 becomes DATE '2025-03-04'.
std::string date_sql(sys_days day) {
    const year_month_day ymd{day};
    char text[40];
    std::snprintf(text, sizeof text, "DATE '%04d-%02u-%02u'", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// floor goes to the start of the day even before 1970, where counts are negative: 1969-12-31 23:00
// is -3600 seconds, and floor gives 31 December with 23 hours left over. Rounding towards zero
// would leave a negative time of day.
std::string timestamp_sql(sys_seconds instant) {
    const sys_days day = floor<days>(instant);
    const year_month_day ymd{day};
    const hh_mm_ss time{instant - day};
    char text[60];
    std::snprintf(text, sizeof text, "TIMESTAMP '%04d-%02u-%02u %02d:%02d:%02d'",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return text;
}

const char* kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::kId:
            return "id";
        case FieldKind::kText:
            return "string";
        case FieldKind::kBoolean:
            return "boolean";
        case FieldKind::kNumber:
            return "number";
        case FieldKind::kDate:
            return "date";
        case FieldKind::kDateTime:
            return "dateTime";
    }
    return "value";
}

// Writes one comparison after checking that the value suits the field. Null comes first because it
// suits a field of any kind; after that the field's kind decides which values it takes, with no
// conversion between them, so Name = 5 is refused.
Result<std::string> Rewriter::compare(const Operand& left, const std::string& op, const Value& right) {
    const std::string sql_op = op == "<>" ? "!=" : op;
    const bool equality = sql_op == "=" || sql_op == "!=";
    // In SQL, "= NULL" yields null and matches no row, so the test has to be written with IS NULL
    // or IS NOT NULL.
    if (right.kind == Value::kNull) {
        if (!equality) return refuse(kMalformed, "null can only be compared with = or !=");
        return left.sql + (sql_op == "=" ? " IS NULL" : " IS NOT NULL");
    }
    // Salesforce's != also matches records where the field is empty.
    auto plain = [&](const std::string& right_sql) {
        // SQL's own != yields null for an empty field, which would drop the row; IS DISTINCT FROM
        // yields true for it.
        if (sql_op == "!=") return left.sql + " IS DISTINCT FROM " + right_sql;
        return left.sql + " " + sql_op + " " + right_sql;
    };
    auto mismatch = [&] {
        return refuse(kInvalidField, "value of the wrong type for a " + std::string(kind_name(left.kind)) +
                                         " field: " + left.sql);
    };
    switch (left.kind) {
        case FieldKind::kId:
        case FieldKind::kText:
            if (right.kind != Value::kText) return mismatch();
            if (left.text_compare) {
                // Both sides are lowered, so 'ACME' finds Acme, and < and > order texts without
                // regard to case as well.
                const std::string l = "lower(" + left.sql + ")", r = "lower(" + bind(right.text) + ")";
                return sql_op == "!=" ? l + " IS DISTINCT FROM " + r : l + " " + sql_op + " " + r;
            }
            return plain(bind(right.text));
        case FieldKind::kBoolean:
            if (right.kind != Value::kBool) return mismatch();
            if (!equality) return refuse(kMalformed, "a boolean field can only be compared with = or !=");
            return plain(right.flag ? "true" : "false");
        case FieldKind::kNumber:
            if (right.kind != Value::kNumber) return mismatch();
            return plain(bind(right.number));
        case FieldKind::kDate:
        case FieldKind::kDateTime:
            break;
    }
    const bool date_field = left.kind == FieldKind::kDate;
    if (right.kind == Value::kDate || right.kind == Value::kDateTime) {
        if ((right.kind == Value::kDate) != date_field) return mismatch();
        // A date token's instant is already midnight, so floor loses nothing here; it only turns
        // the instant into a day.
        return plain(date_field ? date_sql(floor<days>(right.instant)) : timestamp_sql(right.instant));
    }
    if (right.kind != Value::kRange) return mismatch();
    // A date literal is a range of whole days: = is inside it, < before its start, > after its end.
    const std::string start = date_field ? date_sql(right.first) : timestamp_sql(right.first);
    // A date field can include its last day, but a dateTime field needs the midnight after it,
    // left out of the range. TODAY on 2025-03-04 ends before TIMESTAMP '2025-03-05 00:00:00', so a
    // login at 23:59:30 still counts as today.
    const std::string end = date_field ? date_sql(right.last) : timestamp_sql(right.last + days{1});
    const std::string before_end = date_field ? " <= " : " < ";
    const std::string after_end = date_field ? " > " : " >= ";
    if (sql_op == "=") return "(" + left.sql + " >= " + start + " AND " + left.sql + before_end + end + ")";
    // The opposite of the range, with empty fields added since != matches them too. The
    // parentheses hold the OR together when condition joins this text to others with AND.
    if (sql_op == "!=")
        return "(" + left.sql + " IS NULL OR " + left.sql + " < " + start + " OR " + left.sql + after_end +
               end + ")";
    // The remaining operators need one end of the range: "<" and ">=" look at its start, "<=" and
    // ">" at its end.
    if (sql_op == "<") return left.sql + " < " + start;
    if (sql_op == ">=") return left.sql + " >= " + start;
    if (sql_op == "<=") return left.sql + before_end + end;
    return left.sql + after_end + end;  // >
}

// Serves WHERE and HAVING alike. The flag decides what may stand on the left: in WHERE plain
// fields only, in HAVING aggregates and grouped fields. The rest, from the operator to the value,
// is the same for both.
Result<std::string> Rewriter::comparison(bool having) {
    if (word("SELECT")) return refuse(kMalformed, "sub-selects are not supported");
    QV_TRY_ASSIGN(Item item, read_item(false));
    if (!item.function.empty() && !having)
        return refuse(kMalformed, "aggregate functions are not allowed in WHERE: " + item.function);
    QV_TRY_ASSIGN(Operand left, operand(item));
    if (having && item.function.empty() &&
        std::find(grouped_.begin(), grouped_.end(), left.sql.substr(1, left.sql.size() - 2)) ==
            grouped_.end())
        return refuse(kMalformed, "HAVING can only name grouped fields or aggregates: " + item.field);
    if (word("LIKE") || word("INCLUDES") || word("EXCLUDES"))
        return refuse(kMalformed, "operator not supported: " + upper(peek().text));
    bool negated = false;
    // NOT is taken here only when IN follows directly, as in "Name NOT IN ('a')". A NOT in front
    // of a whole comparison has been taken by condition already.
    if (word("NOT") && word("IN", 1)) {
        negated = true;
        ++at_;
    }
    if (take_word("IN")) {
        QV_TRY_STATUS(expect_symbol("("));
        if (word("SELECT")) return refuse(kMalformed, "sub-selects are not supported");
        std::vector<std::string> items;
        // The list is read at least once, so an empty "()" is refused by value() at the closing
        // parenthesis.
        do {
            QV_TRY_ASSIGN(Value v, value());
            if (v.kind == Value::kNull || v.kind == Value::kRange || v.kind == Value::kBool)
                return refuse(kMalformed, "an IN list holds texts, numbers or dates");
            // Going through compare gives each entry the same type check and the same SQL form as
            // a plain "=". With an empty left side a text gives " = ?", and cutting two characters
            // after the position of "=" leaves "?".
            QV_TRY_ASSIGN(std::string one, compare(Operand{"", left.kind, false}, "=", v));
            // The comparison writes " = <value>"; the list keeps the value alone.
            items.push_back(one.substr(one.find('=') + 2));
        } while (take_symbol(","));
        QV_TRY_STATUS(expect_symbol(")"));
        std::string list;
        // compare was told not to lower the entries, so lower() is added here, to match the
        // lowered column below.
        for (const auto& one : items)
            list += (list.empty() ? "" : ", ") + (left.text_compare ? "lower(" + one + ")" : one);
        const std::string column = left.text_compare ? "lower(" + left.sql + ")" : left.sql;
        // NOT IN yields null for an empty field, so the IS NULL test is what keeps those records
        // in, in line with !=.
        if (negated) return "(" + column + " IS NULL OR " + column + " NOT IN (" + list + "))";
        return column + " IN (" + list + ")";
    }
    if (negated || peek().kind != Tok::kSymbol) return unexpected();
    const std::string op = peek().text;
    static constexpr std::string_view kOps[] = {"=", "!=", "<>", "<", "<=", ">", ">="};
    // Symbols such as "(" or "," also get this far and are turned away before a value is read.
    if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) return unexpected();
    ++at_;
    QV_TRY_ASSIGN(Value right, value());
    return compare(left, op, right);
}

// Reads comparisons and parenthesised groups joined by one kind of word, calling itself for each
// group. It stops, without taking it, at the first token that is neither AND nor OR, which the
// caller then has to make sense of.
Result<std::string> Rewriter::condition(bool having) {
    std::vector<std::string> parts;
    std::string joiner;
    for (;;) {
        std::string part;
        const bool negated = take_word("NOT");
        if (take_symbol("(")) {
            QV_TRY_ASSIGN(std::string inner, condition(having));
            QV_TRY_STATUS(expect_symbol(")"));
            part = "(" + inner + ")";
        } else {
            QV_TRY_ASSIGN(part, comparison(having));
        }
        // NOT covers only the comparison or group right after it: "NOT a AND b" becomes "(NOT (a)
        // AND b)".
        if (negated) part = "NOT (" + part + ")";
        parts.push_back(std::move(part));
        std::string next = word("AND") ? "AND" : word("OR") ? "OR" : "";
        if (next.empty()) break;
        // joiner is empty until the first AND or OR. After that a different word is refused: "a
        // AND b OR c" fails, while "(a AND b) OR c" passes because the group is a single part.
        if (!joiner.empty() && joiner != next)
            return refuse(kMalformed, "AND and OR need parentheses when mixed");
        joiner = next;
        ++at_;
    }
    std::string out;
    for (const auto& part : parts)
        out += (out.empty() ? "" : " " + joiner + " ") + part;
    // Several parts are wrapped so the text keeps its meaning inside a longer condition; a single
    // part needs no wrapping.
    return parts.size() > 1 ? "(" + out + ")" : out;
}

// Takes the clauses in their fixed order, leaving the text of an absent one empty, and resolves
// the select list last. Parameters are bound on the way, by WHERE first and then by HAVING.
Result<RewrittenQuery> Rewriter::run() {
    if (!take_word("SELECT")) return refuse(kMalformed, "a query starts with SELECT");
    // Kept as read for now: a field can be resolved only once FROM is known, and judged only once
    // the grouping is.
    std::vector<Item> items;
    do {
        QV_TRY_ASSIGN(Item item, read_item(true));
        items.push_back(std::move(item));
    } while (take_symbol(","));
    if (!take_word("FROM")) return unexpected();
    if (peek().kind != Tok::kWord || reserved(peek())) return unexpected();
    for (const auto& candidate : schema_)
        if (ascii_iequals(candidate.name, peek().text)) object_ = &candidate;
    if (!object_) return refuse(kInvalidType, "sObject type '" + peek().text + "' is not supported.");
    ++at_;
    if (symbol(",") || symbol(".")) return refuse(kMalformed, "one object per query");

    RewrittenQuery out;
    out.object = object_->name;
    std::string where, group, having, order, limit;
    if (take_word("WHERE")) {
        QV_TRY_ASSIGN(std::string text, condition(false));
        where = " WHERE " + text;
    }
    if (take_word("GROUP")) {
        if (!take_word("BY")) return unexpected();
        do {
            QV_TRY_ASSIGN(Item item, read_item(false));
            if (!item.function.empty()) return refuse(kMalformed, "GROUP BY takes fields, not aggregates");
            QV_TRY_ASSIGN(const OrgField* f, field(item.field));
            // The schema's spelling is stored, so "GROUP BY stagename" still matches a StageName
            // in the select list.
            grouped_.push_back(f->name);
            group += (group.empty() ? " GROUP BY " : ", ") + ("\"" + f->name + "\"");
        } while (take_symbol(","));
    }
    if (take_word("HAVING")) {
        if (grouped_.empty()) return refuse(kMalformed, "HAVING needs GROUP BY");
        QV_TRY_ASSIGN(std::string text, condition(true));
        having = " HAVING " + text;
    }

    // A GROUP BY makes the query an aggregate one even without a function. This has to be known
    // before ORDER BY is read, which checks its keys against it.
    bool any_aggregate = !grouped_.empty();
    for (const auto& item : items)
        any_aggregate = any_aggregate || !item.function.empty();
    out.aggregate = any_aggregate;
    auto is_grouped = [&](const std::string& name) {
        return std::find(grouped_.begin(), grouped_.end(), name) != grouped_.end();
    };

    if (take_word("ORDER")) {
        if (!take_word("BY")) return unexpected();
        do {
            QV_TRY_ASSIGN(Item item, read_item(false));
            QV_TRY_ASSIGN(Operand key, operand(item));
            if (any_aggregate && item.function.empty() && !is_grouped(key.sql.substr(1, key.sql.size() - 2)))
                return refuse(kMalformed,
                              "ORDER BY in an aggregate query needs a grouped field: " + item.field);
            bool descending = false;
            if (take_word("DESC"))
                descending = true;
            else
                take_word("ASC");
            // Salesforce puts nulls first in ascending order and last in descending order.
            bool nulls_first = !descending;
            if (take_word("NULLS")) {
                if (take_word("FIRST"))
                    nulls_first = true;
                else if (take_word("LAST"))
                    nulls_first = false;
                else
                    return unexpected();
            }
            // The place of nulls is written out for each key, so DuckDB's own default does not
            // come into play.
            order += (order.empty() ? " ORDER BY " : ", ") + key.sql + (descending ? " DESC" : " ASC") +
                     (nulls_first ? " NULLS FIRST" : " NULLS LAST");
        } while (take_symbol(","));
    }
    if (take_word("LIMIT")) {
        if (peek().kind != Tok::kNumber || peek().text.find_first_of(".-") != std::string::npos)
            return refuse(kMalformed, "LIMIT needs a whole number");
        unsigned long long n = 0;
        std::from_chars(peek().text.data(), peek().text.data() + peek().text.size(), n);
        ++at_;
        // Written back from the integer read, so "LIMIT 010" becomes LIMIT 10.
        limit = " LIMIT " + std::to_string(n);
    }
    if (word("OFFSET")) return refuse(kMalformed, "OFFSET is not supported");
    // Whatever is left means the query did not fit, for instance a WHERE placed after LIMIT.
    if (peek().kind != Tok::kEnd) return unexpected();

    std::string select;
    size_t unnamed = 0;
    for (const auto& item : items) {
        if (item.function == "COUNT" && item.field.empty()) {
            if (items.size() != 1 || !grouped_.empty())
                return refuse(kMalformed, "COUNT() stands alone in its query");
            // Set for the bare COUNT() only; COUNT(Id) is an ordinary aggregate column with a name
            // of its own.
            out.count_only = true;
        }
        QV_TRY_ASSIGN(Operand column, operand(item));
        // A plain field has one value per group only if it was grouped by, so others are refused
        // here before DuckDB sees them.
        if (any_aggregate && item.function.empty() &&
            !is_grouped(column.sql.substr(1, column.sql.size() - 2)))
            return refuse(kMalformed, "Field must be grouped or aggregated: " + item.field);
        if (!item.alias.empty() && !any_aggregate)
            return refuse(kMalformed, "aliases are only allowed in aggregate queries: " + item.alias);
        // An alias wins, then the field's name; unnamed aggregates are numbered among themselves.
        // StageName, COUNT(Id), SUM(Amount) total, MAX(Amount) gives StageName, expr0, total,
        // expr1.
        std::string name = item.alias;
        if (name.empty()) {
            if (item.function.empty())
                name = column.sql.substr(1, column.sql.size() - 2);
            else
                name = "expr" + std::to_string(unnamed++);
        }
        out.columns.push_back(std::move(name));
        select += (select.empty() ? "" : ", ") + column.sql;
    }
    // Plain queries return the record's Id as an extra last column that out.columns does not list,
    // so a row holds one value more than there are names. Aggregate rows stand for no single
    // record and go without.
    if (!out.aggregate) select += ", \"Id\"";
    // WHERE comes before HAVING here just as it was bound, which keeps each "?" with its own
    // parameter.
    out.sql = "SELECT " + select + " FROM \"" + object_->name + "\"" + where + group + having + order + limit;
    out.parameters = std::move(parameters_);
    return out;
}

}  // namespace

// The column types agree with the literals compare writes. TIMESTAMP carries no time zone, so the
// values stored have to be in UTC, as timestamp_sql writes them.
const char* duckdb_type_of(FieldKind kind) {
    switch (kind) {
        case FieldKind::kBoolean:
            return "BOOLEAN";
        case FieldKind::kNumber:
            return "DOUBLE";
        case FieldKind::kDate:
            return "DATE";
        case FieldKind::kDateTime:
            return "TIMESTAMP";
        case FieldKind::kId:
        case FieldKind::kText:
            break;
    }
    return "VARCHAR";
}

const OrgSchema& fake_org_schema() {
    using K = FieldKind;
    // Built on the first call and kept for the rest of the program, so references and pointers
    // into it stay valid. Each object needs an Id field, because run adds that column to plain
    // queries.
    static const OrgSchema schema = {
        {"User",
         {{"Id", K::kId},
          {"Name", K::kText},
          {"Username", K::kText},
          {"Email", K::kText},
          {"Title", K::kText},
          {"IsActive", K::kBoolean},
          {"LastLoginDate", K::kDateTime},
          {"CreatedDate", K::kDateTime}}},
        {"Account",
         {{"Id", K::kId},
          {"Name", K::kText},
          {"OwnerId", K::kId},
          {"Industry", K::kText},
          {"Type", K::kText},
          {"BillingCountry", K::kText},
          {"Phone", K::kText},
          {"Website", K::kText},
          {"AnnualRevenue", K::kNumber},
          {"LastActivityDate", K::kDate},
          {"CreatedDate", K::kDateTime},
          {"LastModifiedDate", K::kDateTime}}},
        {"Contact",
         {{"Id", K::kId},
          {"FirstName", K::kText},
          {"LastName", K::kText},
          {"Name", K::kText},
          {"Email", K::kText},
          {"Phone", K::kText},
          {"MobilePhone", K::kText},
          {"Title", K::kText},
          {"AccountId", K::kId},
          {"OwnerId", K::kId},
          {"LastActivityDate", K::kDate},
          {"CreatedDate", K::kDateTime},
          {"LastModifiedDate", K::kDateTime}}},
        {"Opportunity",
         {{"Id", K::kId},
          {"Name", K::kText},
          {"AccountId", K::kId},
          {"OwnerId", K::kId},
          {"StageName", K::kText},
          {"Amount", K::kNumber},
          {"Probability", K::kNumber},
          {"CloseDate", K::kDate},
          {"IsClosed", K::kBoolean},
          {"IsWon", K::kBoolean},
          {"LastActivityDate", K::kDate},
          {"CreatedDate", K::kDateTime},
          {"LastModifiedDate", K::kDateTime}}},
    };
    return schema;
}

// today is handed in instead of being read from the clock, so literals such as THIS_QUARTER give
// the same statement whenever the query is rewritten for the same day.
Result<RewrittenQuery> rewrite_soql(std::string_view soql, const OrgSchema& schema, sys_days today) {
    QV_TRY_ASSIGN(std::vector<Token> tokens, tokenize(soql));
    Rewriter rewriter(std::move(tokens), schema, today);
    return rewriter.run();
}

}  // namespace quorvel::testing
