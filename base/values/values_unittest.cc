/*
 * Unit tests pinning the behavior of Value, its dictionary and list containers, ValueView,
 * ValueKind streaming and the 64-bit integer text helpers. Each TEST builds values directly or
 * from the shared NestedFixture tree, then checks results with EXPECT_EQ and process-stopping
 * cases with EXPECT_DEATH. Keys exposes a dictionary's iteration order so tests can assert key
 * sorting and pruning. CountNotReachedReports reads a ScopedLogCapture, which must be constructed
 * before the code whose reports it observes. Table-driven tests stream a case name after each
 * expectation so a failure names its row.
 */
#include "base/values/values.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Keys of a dictionary in iteration order.
std::vector<std::string> Keys(const ValueDictionary& dictionary) {
  // Structured bindings yield each key in the order iteration visits them, which the ordering and
  // pruning tests compare against expected vectors.
  std::vector<std::string> keys;
  for (const auto& [key, value] : dictionary)
    keys.push_back(key);
  return keys;
}

// {"a": {"b": {"c": 1}}, "d": true}
ValueDictionary NestedFixture() {
  ValueDictionary root;
  // SetByDottedPath creates the missing dictionaries "a" and "b" on the way, so one call builds
  // the three-level chain; later tests rely on "a" and "b" each holding exactly one key.
  root.SetByDottedPath("a.b.c", Value(1));
  root.SetBoolean("d", true);
  return root;
}

// Counts captured lines containing the omitted-messages phrase, used here as the number of
// NOTREACHED reports raised while the capture was alive.
size_t CountNotReachedReports(const test::ScopedLogCapture& capture) {
  size_t count = 0;
  for (const test::CapturedLine& line : capture.lines) {
    if (line.str.find("NOTREACHED log messages are omitted") != std::string::npos)
      ++count;
  }
  return count;
}

TEST(ValueTest, EmptyValueOfEachKind) {
  struct Case {
    ValueKind kind;
    Value expected;
  };
  // Each row pairs a kind with the value an explicitly empty constructor produces: false, 0, 0.0,
  // an empty string, or an empty binary, dictionary or list.
  Case cases[] = {
      {ValueKind::kNone, Value()},
      {ValueKind::kBoolean, Value(false)},
      {ValueKind::kInteger, Value(0)},
      {ValueKind::kDouble, Value(0.0)},
      {ValueKind::kString, Value("")},
      {ValueKind::kBinary, Value(ValueKind::kBinary)},
      {ValueKind::kDictionary, Value(ValueDictionary())},
      {ValueKind::kList, Value(ValueList())},
  };
  for (const Case& c : cases) {
    Value value(c.kind);
    EXPECT_EQ(c.kind, value.kind()) << c.kind;
    // Equality is checked, not just kind, so a kind-only constructor must also leave a zero or
    // empty payload.
    EXPECT_EQ(c.expected, value) << c.kind;
  }
  // 8 is one past the last kind that streams with a name in StreamsNames, so constructing from it
  // must stop the process; so must a null C string.
  EXPECT_DEATH(Value(static_cast<ValueKind>(8)), "");
  EXPECT_DEATH(Value(static_cast<const char*>(nullptr)), "");
}

TEST(ValueTest, StringConstructorsCopyOrTakeOver) {
  std::string owned(100, 'x');
  const char* buffer = owned.data();
  // Moving a std::string in must hand over its buffer: the stored string's data pointer equals the
  // pointer read before the move.
  Value taken(std::move(owned));
  EXPECT_EQ(buffer, taken.AsString().data());

  // The explicit length 8 keeps the embedded NUL and the bytes after it in the stored string.
  const std::string source("with\0nul", 8);
  Value copied(std::string_view(source.data(), 8));
  EXPECT_EQ(8u, copied.AsString().size());
  // A view of length 4 ends before the NUL, so its value equals the four-character C string.
  EXPECT_EQ(Value("with"), Value(std::string_view("with\0nul", 4)));
}

TEST(ValueTest, NonFiniteDoublesAreReportedAndStoredAsZero) {
  const double kNonFinite[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  // Each non-finite input goes both to the constructor and to SetDouble inside a fresh capture, so
  // each iteration should see exactly two reports.
  for (double number : kNonFinite) {
    test::ScopedLogCapture capture;
    Value value(number);
    ValueDictionary dictionary;
    Value* stored = dictionary.SetDouble("k", number);
    EXPECT_EQ(2u, CountNotReachedReports(capture)) << number;
    // Both the constructed value and the one stored by SetDouble must stay double kind with a zero
    // payload.
    for (const Value* v : {static_cast<const Value*>(&value), static_cast<const Value*>(stored)}) {
      EXPECT_EQ(ValueKind::kDouble, v->kind()) << number;
      EXPECT_EQ(0.0, v->GetDouble()) << number;
      // signbit rules out -0.0, so even negative infinity becomes +0.0, in contrast to the
      // explicit -0.0 checked below.
      EXPECT_FALSE(std::signbit(v->GetDouble())) << number;
    }
  }

  // Finite edge values, including -0.0 and the largest double, must pass through unchanged without
  // raising any report.
  test::ScopedLogCapture capture;
  Value negative_zero(-0.0);
  EXPECT_TRUE(std::signbit(negative_zero.GetDouble()));
  Value largest(std::numeric_limits<double>::max());
  EXPECT_EQ(std::numeric_limits<double>::max(), largest.GetDouble());
  EXPECT_EQ(0u, CountNotReachedReports(capture));
}

TEST(ValueTest, CheckedAccessorsStopOnWrongKind) {
  Value integer(7);
  // GetDouble widens an integer, so 7 reads back as 7.0; the reverse narrowing of 1.5 through
  // AsInteger stops the process instead.
  EXPECT_EQ(7.0, integer.GetDouble());
  EXPECT_EQ(2.5, Value(2.5).GetDouble());

  EXPECT_DEATH((void)integer.AsBoolean(), "");
  EXPECT_DEATH((void)Value(true).AsInteger(), "");
  EXPECT_DEATH((void)Value(1.5).AsInteger(), "");
  EXPECT_DEATH((void)Value("1").GetDouble(), "");
  EXPECT_DEATH((void)Value(1).AsString(), "");
  EXPECT_DEATH((void)Value(ValueList()).AsDictionary(), "");
  EXPECT_DEATH((void)Value(ValueDictionary()).AsList(), "");
  // TakeDictionary on a none value stops, like each accessor applied to the wrong kind above.
  EXPECT_DEATH((void)Value().TakeDictionary(), "");
}

TEST(ValueTest, MovedFromValueKeepsKindWithEmptyPayload) {
  auto make_dictionary = [] {
    ValueDictionary d;
    d.SetInteger("k", 1);
    return Value(std::move(d));
  };
  auto make_list = [] {
    ValueList l;
    l.Append(Value(1));
    return Value(std::move(l));
  };
  struct Case {
    const char* name;
    Value source;
    Value after_move;
  };
  // after_move is what the source holds once moved from: scalars keep their value, a string
  // becomes empty, and a dictionary or list keeps its kind but is empty.
  Case cases[] = {
      {"integer", Value(42), Value(42)},
      {"boolean", Value(true), Value(true)},
      {"double", Value(2.5), Value(2.5)},
      {"string", Value(std::string(64, 's')), Value("")},
      {"dictionary", make_dictionary(), Value(ValueKind::kDictionary)},
      {"list", make_list(), Value(ValueKind::kList)},
  };
  for (Case& c : cases) {
    // Cloned before the move, since the source no longer holds its payload afterwards.
    Value expected = c.source.Clone();
    Value constructed(std::move(c.source));
    EXPECT_EQ(expected, constructed) << c.name;
    EXPECT_EQ(c.after_move, c.source) << c.name;

    // Assignment over a value of the same kind and over another kind.
    Value same_kind(c.after_move.kind());
    // same_kind already has the source's kind, exercising assignment within a kind; other_kind
    // below starts as none, exercising a change of kind.
    same_kind = std::move(constructed);
    EXPECT_EQ(expected, same_kind) << c.name;
    EXPECT_EQ(c.after_move, constructed) << c.name;
    Value other_kind;
    other_kind = std::move(same_kind);
    EXPECT_EQ(expected, other_kind) << c.name;
    EXPECT_EQ(c.after_move, same_kind) << c.name;
  }
}

TEST(ValueTest, AssigningAChildToItsParentIsSafe) {
  // A list whose first element is a list: the parent's storage must not be
  // dropped before the child has been taken out of it.
  ValueList inner;
  inner.Append(Value("inner"));
  ValueList outer;
  outer.Append(Value(std::move(inner)));
  outer.Append(Value(2));
  Value list(std::move(outer));
  // Afterwards list holds just the one-element inner list; the outer list's second element, 2, is
  // gone.
  list = std::move(list.AsList()[0]);
  ASSERT_EQ(ValueKind::kList, list.kind());
  ASSERT_EQ(1u, list.AsList().size());
  EXPECT_EQ("inner", list.AsList()[0].AsString());

  ValueDictionary root = NestedFixture();
  // The same holds for a plain dictionary assigned from its own "a" child: only key "b" remains,
  // with "c" still reachable as 1 below it.
  root = std::move(*root.FindDictionary("a"));
  EXPECT_EQ(std::vector<std::string>{"b"}, Keys(root));
  EXPECT_EQ(1, root.FindDictionary("b")->FindInteger("c"));

  Value dictionary(NestedFixture());
  // Here the kind changes too: the dictionary value becomes the boolean stored under its own "d"
  // key.
  dictionary = std::move(*dictionary.AsDictionary().Find("d"));
  EXPECT_EQ(Value(true), dictionary);
}

TEST(ValueTest, TakeDictionaryLeavesEmptyDictionary) {
  Value value(NestedFixture());
  // TakeDictionary moves the payload out, two keys "a" and "d", but leaves the value an empty
  // dictionary rather than none.
  ValueDictionary taken = value.TakeDictionary();
  EXPECT_EQ(2u, taken.size());
  EXPECT_EQ(ValueKind::kDictionary, value.kind());
  EXPECT_TRUE(value.AsDictionary().empty());
}

TEST(ValueTest, DictionaryOrNull) {
  Value dictionary(ValueKind::kDictionary);
  Value list(ValueKind::kList);
  // For a dictionary the result is the address of the stored payload itself; any other kind or a
  // null pointer yields null, in both the mutable and const overloads.
  EXPECT_EQ(&dictionary.AsDictionary(), Value::DictionaryOrNull(&dictionary));
  EXPECT_EQ(nullptr, Value::DictionaryOrNull(&list));
  EXPECT_EQ(nullptr, Value::DictionaryOrNull(static_cast<Value*>(nullptr)));
  EXPECT_EQ(nullptr, Value::DictionaryOrNull(static_cast<const Value*>(nullptr)));
}

TEST(ValueTest, Equality) {
  ValueDictionary forward;
  forward.SetInteger("a", 1);
  forward.SetString("b", "x");
  ValueDictionary backward;
  backward.SetString("b", "x");
  backward.SetInteger("a", 1);
  // other_value differs from forward only in "a" being 2 instead of 1; other_key differs only in
  // having "c" where forward has "b".
  ValueDictionary other_value = forward.Clone();
  other_value.SetInteger("a", 2);
  ValueDictionary other_key = forward.Clone();
  other_key.Remove("b");
  other_key.SetString("c", "x");

  auto list_of = [](std::vector<int> numbers) {
    ValueList list;
    for (int n : numbers)
      list.Append(Value(n));
    return Value(std::move(list));
  };

  struct Case {
    const char* name;
    Value a;
    Value b;
    bool equal;
  };
  // Rows initialize in order, so other_value is cloned before the "dictionary key" row moves from
  // it. Kind is part of equality, so integer 1 and double 1.0 differ, while 0.0 and -0.0 compare
  // equal as doubles do; the insertion-order row shows dictionaries compare by content, not by the
  // order keys were set.
  Case cases[] = {
      {"none", Value(), Value(), true},
      {"integer vs double", Value(1), Value(1.0), false},
      {"zero vs negative zero", Value(0.0), Value(-0.0), true},
      {"booleans", Value(true), Value(false), false},
      {"strings with NUL", Value(std::string_view("a\0b", 3)), Value(std::string_view("a\0c", 3)),
       false},
      {"string prefix", Value("ab"), Value("abc"), false},
      {"empty binaries", Value(ValueKind::kBinary), Value(ValueKind::kBinary), true},
      {"binary vs string", Value(ValueKind::kBinary), Value(""), false},
      {"insertion order", Value(std::move(forward)), Value(std::move(backward)), true},
      {"dictionary value", Value(other_value.Clone()), Value(NestedFixture()), false},
      {"dictionary key", Value(std::move(other_key)), Value(std::move(other_value)), false},
      {"lists", list_of({1, 2}), list_of({1, 2}), true},
      {"list order", list_of({1, 2}), list_of({2, 1}), false},
      {"list length", list_of({1}), list_of({1, 1}), false},
      {"empty dictionary vs list", Value(ValueKind::kDictionary), Value(ValueKind::kList), false},
  };
  for (const Case& c : cases) {
    // Each row is checked through ==, through != and with operands swapped, so both operators must
    // agree and be symmetric.
    EXPECT_EQ(c.equal, c.a == c.b) << c.name;
    EXPECT_EQ(!c.equal, c.a != c.b) << c.name;
    EXPECT_EQ(c.equal, c.b == c.a) << c.name;
  }
}

TEST(ValueTest, CloneIsDeep) {
  ValueDictionary root = NestedFixture();
  ValueList list;
  list.Append(Value("item"));
  list.Append(NestedFixture());
  root.SetList("list", std::move(list));
  root.Set("binary", Value(ValueKind::kBinary));
  root.SetDouble("double", -0.0);
  const Value original(std::move(root));

  // Clone must copy every level, including the list under "list" and the dictionary inside that
  // list.
  Value copy = original.Clone();
  EXPECT_EQ(original, copy);
  // The -0.0 stored by SetDouble keeps its sign through the clone.
  EXPECT_TRUE(std::signbit(copy.AsDictionary().FindDouble("double").value()));

  // Changes made through the copy at two depths must leave original untouched, after which the two
  // compare unequal.
  copy.AsDictionary().SetByDottedPath("a.b.c", Value(2));
  (*copy.AsDictionary().FindList("list"))[0].AsString() = "changed";
  EXPECT_EQ(1, original.AsDictionary().FindByDottedPath("a.b.c")->AsInteger());
  EXPECT_EQ("item", (*original.AsDictionary().FindList("list"))[0].AsString());
  EXPECT_NE(original, copy);
}

TEST(ValueDictionaryTest, KeysAreOrderedAsUnsignedBytes) {
  ValueDictionary dictionary;
  for (const char* key : {"b", "a", "ab", "", "\xff", "z", "\x01", "B"})
    dictionary.SetInteger(key, 0);
  // Keys compare as unsigned bytes, so "" comes first, "\x01" before "B" before lowercase letters,
  // a prefix such as "a" before "ab", and "\xff" last rather than first as a signed comparison
  // would place it.
  EXPECT_EQ((std::vector<std::string>{"", "\x01", "B", "a", "ab", "b", "z", "\xff"}),
            Keys(dictionary));
  for (const char* key : {"b", "a", "ab", "", "\xff", "z", "\x01", "B"})
    EXPECT_NE(nullptr, dictionary.Find(key)) << key;
  EXPECT_EQ(nullptr, dictionary.Find("c"));
  // Lookup uses the view's full length, so "a" followed by a NUL is a different key from "a" and
  // misses.
  EXPECT_EQ(nullptr, dictionary.Find(std::string_view("a\0", 2)));
}

TEST(ValueDictionaryTest, SetReplacesAndElementPointersSurviveOtherInserts) {
  ValueDictionary dictionary;
  // kept is the address of the stored element; 300 later inserts and a removal must not move it.
  Value* kept = dictionary.SetString("m", "kept");
  for (int i = 0; i < 300; ++i)
    dictionary.SetInteger("k" + std::to_string(i), i);
  dictionary.Remove("k7");
  EXPECT_EQ(kept, dictionary.Find("m"));
  EXPECT_EQ("kept", kept->AsString());

  const size_t size = dictionary.size();
  // Set on an existing key overwrites in place: size is unchanged and the returned pointer is the
  // one Find gives.
  Value* replaced = dictionary.Set("m", Value(5));
  EXPECT_EQ(size, dictionary.size());
  EXPECT_EQ(replaced, dictionary.Find("m"));
  EXPECT_EQ(Value(5), *replaced);

  // A key that views one of the dictionary's own keys.
  const std::string& own_key = dictionary.begin()->first;
  // own_key refers to the first stored key, "k0", inside the dictionary itself; the call must
  // still act as a replacement of that key, leaving size unchanged.
  dictionary.SetInteger(own_key, -1);
  EXPECT_EQ(size, dictionary.size());
}

TEST(ValueDictionaryTest, TypedFinds) {
  ValueDictionary dictionary;
  dictionary.SetInteger("integer", 3);
  dictionary.SetDouble("double", 1.5);
  dictionary.SetString("string", std::string("text"));
  dictionary.SetString("view", std::string_view("view"));
  dictionary.SetBoolean("boolean", true);
  dictionary.SetList("list", ValueList());
  dictionary.SetDictionary("dictionary", ValueDictionary());

  EXPECT_EQ(3, dictionary.FindInteger("integer"));
  // FindDouble also accepts an integer, widening 3 to 3.0, while FindInteger refuses a double.
  EXPECT_EQ(3.0, dictionary.FindDouble("integer"));
  EXPECT_EQ(std::nullopt, dictionary.FindInteger("double"));
  EXPECT_EQ(1.5, dictionary.FindDouble("double"));
  EXPECT_EQ("text", *dictionary.FindString("string"));
  EXPECT_EQ("view", *dictionary.FindString("view"));
  EXPECT_NE(nullptr, dictionary.FindList("list"));
  EXPECT_NE(nullptr, dictionary.FindDictionary("dictionary"));

  // Every typed find refuses every other kind, and a missing key.
  for (const char* key :
       {"integer", "double", "string", "boolean", "list", "dictionary", "missing"}) {
    // For each key exactly the typed finds matching its stored kind succeed; "boolean" passes none
    // of them, and only plain Find distinguishes present keys from "missing".
    const std::string name = key;
    EXPECT_EQ(name == "integer", dictionary.FindInteger(key).has_value()) << key;
    EXPECT_EQ(name == "integer" || name == "double", dictionary.FindDouble(key).has_value()) << key;
    EXPECT_EQ(name == "string", dictionary.FindString(key) != nullptr) << key;
    EXPECT_EQ(name == "list", dictionary.FindList(key) != nullptr) << key;
    EXPECT_EQ(name == "dictionary", dictionary.FindDictionary(key) != nullptr) << key;
    EXPECT_EQ(name != "missing", dictionary.Find(key) != nullptr) << key;
  }

  // The mutable forms hand out the stored payloads.
  *dictionary.FindString("string") = "changed";
  // The const overload sees the write made through the mutable pointer, so both reach the same
  // stored string.
  EXPECT_EQ("changed", *std::as_const(dictionary).FindString("string"));
}

TEST(ValueDictionaryTest, EnsureDictionary) {
  ValueDictionary dictionary;
  dictionary.SetString("text", "x");
  dictionary.SetDictionary("existing", NestedFixture());

  // A missing key gets a new empty dictionary, and the returned pointer is the stored one.
  ValueDictionary* created = dictionary.EnsureDictionary("missing");
  EXPECT_EQ(created, dictionary.FindDictionary("missing"));
  EXPECT_TRUE(created->empty());

  // A key holding another kind is overwritten by an empty dictionary, discarding the string.
  ValueDictionary* replaced = dictionary.EnsureDictionary("text");
  EXPECT_EQ(replaced, dictionary.FindDictionary("text"));
  EXPECT_TRUE(replaced->empty());

  ValueDictionary* existing = dictionary.FindDictionary("existing");
  // An existing dictionary is returned as is with its two keys; the outer dictionary ends with
  // three keys: text, existing and missing.
  EXPECT_EQ(existing, dictionary.EnsureDictionary("existing"));
  EXPECT_EQ(2u, existing->size());
  EXPECT_EQ(3u, dictionary.size());
}

TEST(ValueDictionaryTest, FindByDottedPath) {
  ValueDictionary root = NestedFixture();
  // Adds the empty key "" at the top and, through "e..f", a "" dictionary inside "e", so empty
  // steps can be told apart from ignored trailing dots.
  root.SetInteger("", 10);
  root.SetByDottedPath("e..f", Value(11));
  root.SetList("list", ValueList());
  root.FindList("list")->Append(Value(1));

  struct Case {
    const char* path;
    const Value* expected;
  };
  // Expected pointers come from direct finds. A trailing '.' is ignored, so "a." finds "a" and "."
  // finds the "" key; an inner empty step names the "" key; a list is not indexed by number, and
  // stepping through a non-dictionary such as "d" or "c" misses.
  const Case cases[] = {
      {"a.b.c", root.FindByDottedPath("a.b.c")},
      {"a", root.Find("a")},
      {"a.", root.Find("a")},
      {"a.b.", root.FindDictionary("a")->Find("b")},
      {"", root.Find("")},
      {".", root.Find("")},
      {"e..f", root.FindDictionary("e")->FindDictionary("")->Find("f")},
      {"a.x", nullptr},
      {"x.b", nullptr},
      {"d.x", nullptr},
      {"list.0", nullptr},
      {"a.b.c.d", nullptr},
  };
  for (const Case& c : cases) {
    // Both overloads must walk the path to the same element.
    EXPECT_EQ(c.expected, std::as_const(root).FindByDottedPath(c.path)) << c.path;
    EXPECT_EQ(c.expected, root.FindByDottedPath(c.path)) << c.path;
  }
  EXPECT_EQ(Value(1), *root.FindByDottedPath("a.b.c"));
  EXPECT_EQ(Value(11), *root.FindByDottedPath("e..f"));
}

TEST(ValueDictionaryTest, SetByDottedPath) {
  ValueDictionary root;
  // The missing dictionaries "a" and "b" are created, so root holds one key and the returned
  // pointer is the stored leaf.
  Value* stored = root.SetByDottedPath("a.b.c", Value("deep"));
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(stored, root.FindDictionary("a")->FindDictionary("b")->Find("c"));
  EXPECT_EQ(1u, root.size());

  // Through an existing dictionary, replacing the last step.
  EXPECT_EQ(Value(2), *root.SetByDottedPath("a.b.c", Value(2)));
  // Adds "x" beside the existing "b" inside "a", giving "a" two keys.
  EXPECT_EQ(Value(3), *root.SetByDottedPath("a.x", Value(3)));
  EXPECT_EQ(2u, root.FindDictionary("a")->size());

  // A trailing '.' is ignored; an inner empty step is the empty key.
  EXPECT_EQ(Value(4), *root.SetByDottedPath("t.", Value(4)));
  EXPECT_EQ(Value(4), *root.Find("t"));
  root.SetByDottedPath("u..v", Value(5));
  EXPECT_EQ(Value(5), *root.FindDictionary("u")->FindDictionary("")->Find("v"));

  // A non-dictionary on the way: null and nothing changed.
  root.SetInteger("n", 1);
  // Snapshot taken so the failing calls below can be shown to leave no partly created dictionaries
  // behind.
  const Value before(root.Clone());
  EXPECT_EQ(nullptr, root.SetByDottedPath("n.b", Value(6)));
  // Fails at "c", an integer, after passing through existing dictionaries.
  EXPECT_EQ(nullptr, root.SetByDottedPath("a.b.c.d", Value(6)));
  EXPECT_EQ(before, Value(root.Clone()));
}

TEST(ValueDictionaryTest, RemoveByDottedPathPrunesEmptiedDictionaries) {
  ValueDictionary only_chain = NestedFixture();
  // Removing the only leaf empties "b" and then "a", which are pruned too, leaving only "d" at the
  // top.
  EXPECT_TRUE(only_chain.RemoveByDottedPath("a.b.c"));
  EXPECT_EQ(std::vector<std::string>{"d"}, Keys(only_chain));

  ValueDictionary with_sibling = NestedFixture();
  with_sibling.SetByDottedPath("a.b.e", Value(2));
  // Extract returns the removed value; "b" survives because it still holds "e".
  EXPECT_EQ(Value(1), with_sibling.ExtractByDottedPath("a.b.c"));
  ASSERT_NE(nullptr, with_sibling.FindByDottedPath("a.b"));
  EXPECT_EQ(std::vector<std::string>{"e"},
            Keys(*with_sibling.FindDictionary("a")->FindDictionary("b")));

  // Misses change nothing: a missing key, a non-dictionary step, a missing step.
  ValueDictionary unchanged = NestedFixture();
  // Each path misses at a different point: missing leaf, non-dictionary step, missing first step,
  // step through an integer, missing leaf under "b"; each must leave the tree equal to a fresh
  // fixture.
  for (const char* path : {"a.x", "d.x", "x.b", "a.b.c.d", "a.b.x"}) {
    EXPECT_FALSE(unchanged.RemoveByDottedPath(path)) << path;
    EXPECT_EQ(Value(NestedFixture()), Value(unchanged.Clone())) << path;
  }

  // Here a trailing '.' names the empty key inside the dictionary before it.
  ValueDictionary empty_key;
  empty_key.SetByDottedPath("a..", Value(1));  // sets "" inside "a"
  empty_key.FindDictionary("a")->SetInteger("k", 2);
  // Unlike find and set, "a." here names "" inside "a"; "a" keeps "k" and so is not pruned.
  EXPECT_EQ(Value(1), empty_key.ExtractByDottedPath("a."));
  EXPECT_EQ(std::vector<std::string>{"k"}, Keys(*empty_key.FindDictionary("a")));

  // A whole sub-tree can be taken out.
  ValueDictionary subtree = NestedFixture();
  // Taking out the whole "b" sub-tree empties "a", which is pruned, so only "d" remains while the
  // extracted dictionary still holds "c".
  std::optional<Value> b = subtree.ExtractByDottedPath("a.b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(Value(1), *b->AsDictionary().Find("c"));
  EXPECT_EQ(std::vector<std::string>{"d"}, Keys(subtree));
}

TEST(ValueDictionaryTest, RemoveExtractAndErase) {
  ValueDictionary dictionary;
  for (const char* key : {"a", "b", "c", "d", "e"})
    dictionary.SetString(key, key);

  // Remove and Extract each succeed once; on the second call the key is gone, giving false and
  // nullopt.
  EXPECT_TRUE(dictionary.Remove("b"));
  EXPECT_FALSE(dictionary.Remove("b"));
  EXPECT_EQ(Value("c"), dictionary.Extract("c"));
  EXPECT_EQ(std::nullopt, dictionary.Extract("c"));
  EXPECT_EQ((std::vector<std::string>{"a", "d", "e"}), Keys(dictionary));

  // erase returns the iterator after the removed element: keys were a, d, e, so with "a" gone it
  // points at "d".
  ValueDictionary::iterator next = dictionary.erase(dictionary.begin());
  EXPECT_EQ("d", next->first);
  dictionary.SetString("f", "f");
  auto first = dictionary.cbegin();
  auto last = first;
  ++last;
  ++last;
  // After adding "f" the keys are d, e, f; erasing the half-open range of the first two removes d
  // and e and returns the iterator at "f".
  next = dictionary.erase(first, last);
  EXPECT_EQ("f", (*next).first);
  EXPECT_EQ(Value("f"), next->second);
  EXPECT_EQ(std::vector<std::string>{"f"}, Keys(dictionary));
}

TEST(ValueDictionaryTest, MoveLeavesSourceEmpty) {
  ValueDictionary source = NestedFixture();
  // Moving out leaves the source dictionary empty, which the next line checks.
  ValueDictionary constructed(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(2u, constructed.size());

  ValueDictionary assigned;
  assigned.SetInteger("old", 1);
  // Move assignment replaces the target's old content: "old" is gone and only the moved keys
  // remain.
  assigned = std::move(constructed);
  EXPECT_TRUE(constructed.empty());
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), Keys(assigned));
  EXPECT_EQ(nullptr, assigned.Find("old"));

  // Iteration hands out the stored elements themselves.
  for (auto [key, value] : assigned) {
    // Though bound with plain auto, value still writes through to the stored element, as the check
    // below expects.
    if (key == "d")
      value = Value(false);
  }
  EXPECT_EQ(Value(false), *assigned.Find("d"));
}

TEST(ValueListTest, AppendIndexAndIterate) {
  ValueList list;
  EXPECT_TRUE(list.empty());
  list.Append(Value(1));
  list.Append(NestedFixture());
  list.Append(Value("three"));
  EXPECT_FALSE(list.empty());
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(ValueKind::kDictionary, list[1].kind());
  EXPECT_EQ(Value(1), *list[1].AsDictionary().FindByDottedPath("a.b.c"));

  std::vector<ValueKind> kinds;
  // Const iteration yields elements in append order.
  for (const Value& element : std::as_const(list))
    kinds.push_back(element.kind());
  EXPECT_EQ(
      (std::vector<ValueKind>{ValueKind::kInteger, ValueKind::kDictionary, ValueKind::kString}),
      kinds);

  // Mutable iteration hands out the stored elements, so assigning through them overwrites all
  // three.
  for (Value& element : list)
    element = Value(0);
  EXPECT_EQ(Value(0), list[2]);

  // Iterators are random access: end minus one is index 2, and a mutable iterator converts to a
  // const one equal to the matching const position.
  ValueList::iterator it = list.end();
  --it;
  EXPECT_EQ(2, it - list.begin());
  ValueList::const_iterator converted = it;
  EXPECT_TRUE(converted == std::as_const(list).begin() + 2);

  // Moving leaves the source list empty; a clone of the moved list then compares equal to it.
  ValueList moved(std::move(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(3u, moved.size());
  ValueList clone = moved.Clone();
  EXPECT_EQ(Value(std::move(moved)), Value(std::move(clone)));
}

TEST(ValueListTest, OutOfBoundsAccessStops) {
  ValueList list;
  // Access is checked: an index or dereference outside the elements stops the process, even on an
  // empty list.
  EXPECT_DEATH((void)list[0], "");
  EXPECT_DEATH((void)*list.begin(), "");
  list.Append(Value(1));
  list.Append(Value(2));
  const ValueList& const_list = list;
  EXPECT_DEATH((void)list[2], "");
  EXPECT_DEATH((void)const_list[2], "");
  EXPECT_DEATH((void)*list.end(), "");
  // Stepping or offsetting past either end also stops, as does comparing iterators taken from two
  // different lists.
  EXPECT_DEATH(++list.end(), "");
  EXPECT_DEATH(--list.begin(), "");
  EXPECT_DEATH((void)(list.begin() + 3), "");
  EXPECT_DEATH((void)(list.end() - 3), "");
  EXPECT_DEATH((void)list.begin()[2], "");
  ValueList other;
  other.Append(Value(1));
  EXPECT_DEATH((void)(list.begin() == other.begin()), "");
  // Inside the bounds nothing stops.
  EXPECT_EQ(list.end(), list.begin() + 2);
  EXPECT_EQ(Value(2), list.begin()[1]);
}

TEST(ValueKindTest, StreamsNames) {
  struct Case {
    size_t number;
    const char* text;
  };
  // Kinds 0 to 7 stream their names; any other number streams an invalid-type text carrying that
  // number.
  const Case cases[] = {
      {0, "null"},
      {1, "boolean"},
      {2, "integer"},
      {3, "double"},
      {4, "string"},
      {5, "binary"},
      {6, "dictionary"},
      {7, "list"},
      {8, "Invalid Type (index = 8)"},
      {9, "Invalid Type (index = 9)"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out << static_cast<ValueKind>(c.number);
    EXPECT_EQ(c.text, out.str()) << c.number;
  }
}

TEST(Int64ValueTest, RoundTripsThroughDecimalText) {
  // 2147483648 is just above the 32-bit signed maximum; with the int64 limits it checks that
  // values beyond 32 bits survive the text round trip.
  const int64_t kNumbers[] = {0,
                              -1,
                              1,
                              2147483648LL,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
  for (int64_t number : kNumbers) {
    Value value = Int64ToValue(number);
    // The number is stored as a string value holding the same decimal text std::to_string gives.
    ASSERT_EQ(ValueKind::kString, value.kind()) << number;
    EXPECT_EQ(std::to_string(number), value.AsString());
    EXPECT_EQ(number, ValueToInt64(value));
  }
  EXPECT_EQ("-9223372036854775808", Int64ToValue(std::numeric_limits<int64_t>::min()).AsString());

  struct Case {
    const char* name;
    Value value;
  };
  // Only a string of plain decimal text inside the int64 range parses; numeric kinds, surrounding
  // characters, empty text, one past the maximum and none all give nullopt.
  const Case kRejected[] = {
      {"integer", Value(5)},
      {"double", Value(5.0)},
      {"leading blank", Value(" 5")},
      {"trailing letter", Value("5a")},
      {"empty", Value("")},
      {"too large", Value("9223372036854775808")},
      {"none", Value()},
  };
  for (const Case& c : kRejected)
    EXPECT_EQ(std::nullopt, ValueToInt64(c.value)) << c.name;
}

TEST(ValueViewTest, ViewsEachKind) {
  Value boolean(true);
  Value integer(-3);
  Value number(0.25);
  Value text(std::string_view("a\0b", 3));
  Value binary(ValueKind::kBinary);
  Value dictionary(NestedFixture());
  Value list(ValueKind::kList);

  EXPECT_EQ(ValueKind::kNone, ValueView(Value()).kind());
  EXPECT_TRUE(ValueView(boolean).AsBoolean());
  EXPECT_EQ(-3, ValueView(integer).AsInteger());
  EXPECT_EQ(0.25, ValueView(number).AsDouble());
  // The view does not copy: its string shares the value's data pointer and keeps the embedded NUL
  // in its length of 3.
  EXPECT_EQ(text.AsString().data(), ValueView(text).AsString().data());
  EXPECT_EQ(3u, ValueView(text).AsString().size());
  EXPECT_TRUE(ValueView(binary).AsBinary().empty());
  // Dictionary and list views return the value's own payload addresses.
  EXPECT_EQ(&dictionary.AsDictionary(), &ValueView(dictionary).AsDictionary());
  EXPECT_EQ(&list.AsList(), &ValueView(list).AsList());

  // Unlike Value::GetDouble, the view's AsDouble refuses an integer and stops, as do the other
  // kind mismatches.
  EXPECT_DEATH((void)ValueView(integer).AsDouble(), "");
  EXPECT_DEATH((void)ValueView(boolean).AsString(), "");
  EXPECT_DEATH((void)ValueView(list).AsDictionary(), "");
}

}  // namespace
}  // namespace base
