/*
 * Pins down which JSON values the typed readers accept and the exact text of the errors they
 * throw. Small helpers run one read and return the error's text, or "(no error)", so that tables
 * of inputs and expected texts can be compared row by row. The sample record Item goes the whole
 * way from text through parse, from_value and RecordReader, in object and in sequence form. Later
 * tests cover repeated keys under both parse rules, unknown fields and unit variants.
 */
#include "base/json/record_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "base/json/writer.hpp"

namespace nyx::json {
namespace {

// The value read is thrown away; only the outcome counts. Just Error is caught, so an exception of
// another type escapes and fails the test instead of passing for a reader's message.
template <class T>
std::string read_error(const Value& v) {
  try {
    from_value<T>(v);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Covers the line between "invalid type" and "invalid value": a number written with a fraction or
// exponent is a wrong type even when it is whole, while an integer outside the target's range is a
// wrong value. The rows -0 and 18446744073709551616 show integers in the text that reach the
// readers as floating point.
TEST(JsonFromValue, TypeAndRangeErrors) {
  struct Case {
    std::string error;
    const char* expected;
  };
  // The reads run while this array is being built, one per row, and the loop below only compares
  // the results.
  const Case cases[] = {
      {read_error<std::uint64_t>("a"), R"(invalid type: string "a", expected u64)"},
      {read_error<std::uint64_t>("a\"b\n\\"), R"(invalid type: string "a\"b\n\\", expected u64)"},
      {read_error<std::uint64_t>(parse("2.5")), "invalid type: floating point `2.5`, expected u64"},
      {read_error<std::uint64_t>(parse("3.0")), "invalid type: floating point `3.0`, expected u64"},
      {read_error<std::uint64_t>(parse("1e3")), "invalid type: floating point `1000.0`, expected u64"},
      {read_error<std::uint64_t>(parse("1e16")), "invalid type: floating point `1e16`, expected u64"},
      {read_error<std::uint64_t>(parse("18446744073709551616")),
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {read_error<std::uint64_t>(true), "invalid type: boolean `true`, expected u64"},
      {read_error<std::uint64_t>(nullptr), "invalid type: null, expected u64"},
      {read_error<std::uint64_t>(Value::array()), "invalid type: sequence, expected u64"},
      {read_error<std::uint64_t>(Value::object()), "invalid type: map, expected u64"},
      {read_error<std::uint64_t>(parse("-1")), "invalid value: integer `-1`, expected u64"},
      {read_error<std::uint32_t>(parse("-1")), "invalid value: integer `-1`, expected u32"},
      {read_error<std::uint32_t>(parse("4294967296")), "invalid value: integer `4294967296`, expected u32"},
      {read_error<std::uint8_t>(parse("256")), "invalid value: integer `256`, expected u8"},
      {read_error<std::int32_t>(parse("2147483648")), "invalid value: integer `2147483648`, expected i32"},
      {read_error<std::int32_t>(parse("-2147483649")), "invalid value: integer `-2147483649`, expected i32"},
      {read_error<std::int64_t>(parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<std::int64_t>(parse("-0")), "invalid type: floating point `-0.0`, expected i64"},
      {read_error<double>("1"), R"(invalid type: string "1", expected f64)"},
      {read_error<float>(false), "invalid type: boolean `false`, expected f32"},
      {read_error<std::string>(5), "invalid type: integer `5`, expected a string"},
      {read_error<bool>("true"), R"(invalid type: string "true", expected a boolean)"},
      {read_error<std::vector<int>>(Value::object()), "invalid type: map, expected a sequence"},
      {read_error<std::vector<std::uint32_t>>(parse("[1,-2]")), "invalid value: integer `-2`, expected u32"},
      {read_error<std::map<std::string, int>>(parse("[]")), "invalid type: sequence, expected a map"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every row that differs.
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

// Mostly the limits themselves, each the neighbour of a value refused above: 4294967295 fits a u32
// and 4294967296 does not.
TEST(JsonFromValue, AcceptedValues) {
  EXPECT_EQ(from_value<std::uint64_t>(parse("18446744073709551615")),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(from_value<std::int64_t>(parse("-9223372036854775808")),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(from_value<std::int64_t>(parse("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(from_value<std::int32_t>(parse("-2147483648")), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(from_value<std::uint32_t>(parse("4294967295")), 4294967295u);
  // Float fields accept integers.
  EXPECT_EQ(from_value<double>(parse("5")), 5.0);
  EXPECT_EQ(from_value<double>(parse("-3")), -3.0);
  EXPECT_EQ(from_value<float>(parse("0.85")), 0.85f);
  EXPECT_EQ(from_value<float>(parse("1e300")), std::numeric_limits<float>::infinity());
  EXPECT_EQ(from_value<float>(parse("-1e300")), -std::numeric_limits<float>::infinity());
  // Values built in memory hold non-negative numbers as signed integers too.
  EXPECT_EQ(from_value<std::uint32_t>(Value(std::int64_t{5})), 5u);
  // A signed value in memory takes the second branch of read_unsigned, which has its own checks:
  // 300 exceeds 255, and -5 must be caught before it is cast.
  EXPECT_EQ(read_error<std::uint8_t>(Value(std::int64_t{300})), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_error<std::uint64_t>(Value(std::int64_t{-5})), "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(from_value<std::optional<int>>(nullptr), std::nullopt);
  EXPECT_EQ(from_value<std::optional<int>>(7), 7);
  EXPECT_EQ(from_value<Value>(nullptr), Value(nullptr));
  // The extra parentheses keep the commas between the template arguments from being taken as
  // separators of the macro's arguments.
  EXPECT_EQ((from_value<std::map<std::string, std::vector<int>>>(parse(R"({"a":[1,2]})"))).at("a").size(),
            2u);
}

enum class Kind { plain, fancy, other };
// Must stay in the order of Kind: from_json casts an index in this array straight to the enum, so
// "other" at index 2 becomes Kind::other.
constexpr std::string_view kKinds[] = {"plain", "fancy", "other"};

// A record as the layers above write them.
struct Item {
  std::string id;
  float weight = 0;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  Kind kind = Kind::plain;

  // This order, not that of the members above, gives the positions in the sequence form: note is
  // element 2 and count element 4. The defaulted field comes last so that an array may leave it
  // out.
  static constexpr std::string_view kFields[] = {"id", "weight", "note", "kind", "count"};

  static Item from_json(const Value& v) {
    RecordReader r(v, "struct Item", kFields, Form::object_or_sequence);
    Item item;
    // The getters are called in the order of kFields, which decides the error reported when
    // several fields are wrong: {} complains of `id` and never gets to `weight`.
    item.id = r.required<std::string>("id");
    item.weight = r.required<float>("weight");
    item.note = r.optional<std::string>("note");
    // Reading the field as a Value first walks it for repeat marks, so a key repeated inside
    // `kind` is refused before read_unit_variant sees it. A name not in kKinds throws, so the cast
    // only gets an index of that array.
    item.kind = static_cast<Kind>(read_unit_variant(r.required<Value>("kind"), kKinds));
    item.count = r.defaulted<std::uint32_t>("count", 0);
    return item;
  }
};

// Failures of the parser and of the reader both arrive as Error and are returned alike. The
// options are passed on so that the same text can be tried with and without kRecordParse.
std::string item_error(std::string_view text, ParseOptions options = {}) {
  try {
    from_text<Item>(text, options);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(JsonRecordReader, ObjectForm) {
  // The members stand out of declared order, `extra` belongs to no field and is skipped, and the
  // integer 1 is accepted for a float.
  Item a = from_text<Item>(R"({"kind":"fancy","weight":1,"id":"x","extra":{"deep":[1]},"count":3})");
  EXPECT_EQ(a.id, "x");
  EXPECT_EQ(a.weight, 1.0f);
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.note, std::nullopt);
  EXPECT_EQ(a.kind, Kind::fancy);

  // Here `kind` takes its object form, a single key with null as its value.
  Item b = from_text<Item>(R"({"id":"y","weight":0.5,"note":null,"kind":{"other":null}})");
  EXPECT_EQ(b.note, std::nullopt);  // null reads as absent
  EXPECT_EQ(b.count, 0u);           // absent defaulted field
  EXPECT_EQ(b.kind, Kind::other);

  EXPECT_EQ(from_text<Item>(R"({"id":"y","weight":0.5,"note":"n","kind":"plain"})").note, "n");
}

TEST(JsonRecordReader, SequenceForm) {
  // Elements are matched by position, so the null at index 2 is the note and "fancy" at index 3
  // the kind.
  Item a = from_text<Item>(R"(["x", 2.5, null, "fancy", 7])");
  EXPECT_EQ(a.id, "x");
  EXPECT_EQ(a.weight, 2.5f);
  EXPECT_EQ(a.kind, Kind::fancy);
  EXPECT_EQ(a.count, 7u);
  // A defaulted field may end the array.
  EXPECT_EQ(from_text<Item>(R"(["x", 2.5, "n", "fancy"])").count, 0u);
}

// Errors found by the parser carry a line and column, those found by the reader do not. In the row
// with `id` twice, column 25 is the closing quote of the second "id" key. That row uses the
// default options, so the parser refuses the repeat before a record is read.
TEST(JsonRecordReader, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      // The first missing required field in declared order.
      {R"({})", "missing field `id`"},
      {R"({"kind":"plain","id":"x"})", "missing field `weight`"},
      {R"({"id":"x","weight":1,"id":"y","kind":"plain"})", "duplicate field `id` at line 1 column 25"},
      {R"({"id":5,"weight":1,"kind":"plain"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","weight":"1","kind":"plain"})", R"(invalid type: string "1", expected f32)"},
      {R"({"id":"x","weight":1,"kind":"plain","count":null})", "invalid type: null, expected u32"},
      {R"({"id":"x","weight":1,"kind":"plain","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","weight":1,"kind":"plain","count":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"id":"x","weight":1,"kind":"Plain"})",
       "unknown variant `Plain`, expected one of `plain`, `fancy`, `other`"},
      {R"({"id":"x","weight":1,"kind":{"plain":null,"fancy":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"x","weight":1,"kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"id":"x","weight":1,"kind":{"plain":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"id":"x","weight":1,"kind":{"nope":null}})",
       "unknown variant `nope`, expected one of `plain`, `fancy`, `other`"},
      {R"({"id":"x","weight":1,"kind":3})", "invalid type: integer `3`, expected string or map"},
      {R"("item")", R"(invalid type: string "item", expected struct Item)"},
      {R"(null)", "invalid type: null, expected struct Item"},
      // Sequence form: too few and too many elements.
      {R"([])", "invalid length 0, expected struct Item with 5 elements"},
      {R"(["x", 1])", "invalid length 2, expected struct Item with 5 elements"},
      {R"(["x", 1, null])", "invalid length 3, expected struct Item with 5 elements"},
      {R"(["x", 1, null, "plain", 1, 2])", "invalid length 6, expected fewer elements in array"},
      {R"({"id":"x")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"x","weight":1,"kind":"plain"} x)", "trailing characters at line 1 column 38"},
  };
  // The input is printed with a mismatch, since several rows expect the same message.
  for (const auto& c : cases) EXPECT_EQ(item_error(c.text), c.error) << c.text;
}

// A record text may repeat members that belong to no field, whatever their
// values; a repeated field, or a repeated key inside a value that is read,
// is refused. The repeated member's value must still be well-formed JSON.
TEST(JsonRecordReader, RepeatedMembers) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the last row the repeated `extra` opens an array at column 55 and `}` follows at column 56,
  // where a value is due. The parser still reports it, although no field would ever ask for that
  // member.
  const Case cases[] = {
      {R"({"id":"x","weight":1,"kind":"plain","extra":1,"extra":{"a":1,"a":2},"extra":[]})", "(no error)"},
      {R"({"extra":{"deep":{"k":1,"k":2}},"id":"x","weight":1,"kind":"plain"})", "(no error)"},
      {R"({"id":"x","weight":1,"kind":"plain","weight":1})", "duplicate field `weight`"},
      {R"({"id":"x","weight":1,"kind":"plain","note":null,"note":null})", "duplicate field `note`"},
      {R"({"id":"x","weight":1,"kind":"plain","count":1,"count":1,"count":1})", "duplicate field `count`"},
      {R"({"id":"x","weight":1,"kind":{"fancy":null,"fancy":null}})", "duplicate field `fancy`"},
      {R"({"id":"x","weight":1,"kind":"plain","extra":1,"extra":[})", "expected value at line 1 column 56"},
  };
  // With kRecordParse the duplicate errors have no position, because they are thrown when the
  // record asks for the field, after parsing has ended.
  for (const auto& c : cases) EXPECT_EQ(item_error(c.text, kRecordParse), c.error) << c.text;
  // Without the record rule every repeat is refused where the text has it.
  EXPECT_EQ(item_error(cases[0].text), "duplicate field `extra` at line 1 column 53");

  // Plain values read from a record keep no repeated key, at any depth.
  static constexpr std::string_view kFields[] = {"meta", "map"};
  // The parsed value needs a name here: the reader only refers to it, so a temporary would be gone
  // before the first getter runs. The results are dropped, as only the throwing matters.
  auto meta = [](std::string_view text) {
    const Value v = parse(text, kRecordParse);
    RecordReader r(v, "struct Meta", kFields);
    // Reading a Value walks the whole tree, which is how the repeated `b` inside an array inside
    // `meta` is found.
    r.optional<Value>("meta");
    // A map checks its own members while it is filled, a different path from the walk used for
    // `meta`.
    r.optional<std::map<std::string, int>>("map");
  };
  // The repeated `x` is no field of this record, so it raises no error.
  EXPECT_NO_THROW(meta(R"({"meta":{"a":[{"b":1}]},"map":{"k":1},"x":0,"x":0})"));
  const std::pair<const char*, const char*> refused[] = {
      {R"({"meta":{"a":[{"b":1,"b":2}]}})", "duplicate field `b`"},
      {R"({"map":{"k":1,"k":2}})", "duplicate field `k`"},
  };
  for (const auto& [text, error] : refused) {
    try {
      meta(text);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the other row still runs.
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare the pointers.
      EXPECT_STREQ(e.what(), error) << text;
    }
  }
}

TEST(JsonRecordReader, ObjectOnlyRecordsRefuseTheSequenceForm) {
  static constexpr std::string_view fields[] = {"a"};
  Value v = parse("[1]");
  try {
    // No form is given, so the default, Form::object, applies and the constructor itself throws.
    // The one-element array is not too long for the one field, so only its shape can be the cause.
    RecordReader r(v, "struct Only", fields);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid type: sequence, expected struct Only");
  }
}

TEST(JsonRecordReader, DenyUnknownFields) {
  static constexpr std::string_view one[] = {"a"};
  static constexpr std::string_view two[] = {"a", "b"};
  static constexpr std::string_view three[] = {"a", "b", "c"};
  Value v = parse(R"({"a":1,"zz":2})");
  // Both returns build a std::string because a lambda's deduced return type must be the same in
  // each; e.what() alone would be a C string.
  auto error = [&](std::span<const std::string_view> fields) {
    try {
      RecordReader(v, "struct S", fields).deny_unknown_fields();
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(error(one), "unknown field `zz`, expected `a`");
  EXPECT_EQ(error(two), "unknown field `zz`, expected `a` or `b`");
  EXPECT_EQ(error(three), "unknown field `zz`, expected one of `a`, `b`, `c`");
  // With no declared fields even `a` is unknown, and as the first member it is the one named.
  EXPECT_EQ(error({}), "unknown field `a`, there are no fields");
}

// The wording of the expectation changes with the number of names: none, one, two joined by "or",
// and a list from three on, which the Item tests cover.
TEST(JsonUnitVariant, OneAndTwoNamesInTheExpectation) {
  static constexpr std::string_view one[] = {"a"};
  static constexpr std::string_view two[] = {"a", "b"};
  auto error = [](std::span<const std::string_view> names) {
    try {
      read_unit_variant("x", names);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(error(one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(error(two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(error({}), "unknown variant `x`, there are no variants");
  EXPECT_EQ(read_unit_variant("b", two), 1u);
  try {
    // Called directly, variant_index takes nothing but a string, so its message asks for a
    // "variant identifier" where read_unit_variant would say "string or map".
    variant_index(1, two);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid type: integer `1`, expected variant identifier");
  }
}

}  // namespace
}  // namespace nyx::json
