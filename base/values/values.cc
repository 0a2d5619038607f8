/*
 * Implements the value tree. Value wraps a std::variant whose index is the ValueKind.
 * ValueDictionary keeps a vector of (key, heap element) pairs sorted by key and searched by binary
 * search, and ValueList keeps its Values inline in a vector. Every dictionary write goes through
 * SetOwned, which appends, replaces or inserts at the lower bound, and dotted paths are walked one
 * step at a time with PathSplitter. Every double passes FiniteOrZero on the way in, and each move
 * operation detaches the source's storage before destroying its own, since the source may be a
 * child of the destination.
 */
#include "base/values/values.h"

#include <algorithm>
#include <cmath>

#include "base/logging/check_error.h"
#include "base/strings/number_conversions.h"

namespace base {

namespace {

// The one gate for doubles entering a value: a Double is always finite.
double FiniteOrZero(double value) {
  // std::isfinite is false for NaN and for both infinities. For example, 1.0 / 0.0 triggers the
  // not-reached report and is stored as 0.0, while -0.0 and ordinary numbers pass unchanged.
  if (!std::isfinite(value)) {
    TriggerNotReached();
    return 0.0;
  }
  return value;
}

// Checked first because building a std::string_view from a null pointer is undefined, so the
// process stops before that can happen.
const char* NonNullText(const char* text) {
  CHECK(text);
  return text;
}

// Steps of a dotted path for find and set: split at every '.', with a '.'
// that ends the path ignored. The empty path is one step, the empty key.
class PathSplitter {
 public:
  // The splitter keeps the view, not a copy, so the path text must outlive the splitter.
  explicit PathSplitter(std::string_view path) : path_(path) {}

  // Returns the text from position_ up to the next '.' or the end, then moves past that dot.
  // Traced on "a.b": the first call gives "a" and leaves position_ at 2, and the second gives "b"
  // and leaves it at 4. On "" the single call gives "" and leaves position_ at 1.
  std::string_view Next() {
    size_t end = path_.find('.', position_);
    if (end == std::string_view::npos)
      end = path_.size();
    std::string_view step = path_.substr(position_, end - position_);
    // end was clamped to size() above, so end + 1 cannot overflow, and after the last step
    // position_ lies past the text.
    position_ = end + 1;
    return step;
  }
  // On "a." the call that returns "a" leaves position_ equal to the size, so the trailing dot
  // yields no further step. On "a.." position_ 2 is below 3, so one more step, "", follows.
  bool HasNext() const { return position_ < path_.size(); }

 private:
  std::string_view path_;
  size_t position_ = 0;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, ValueKind kind) {
  // The names are in ValueKind order, so the enum's number indexes them directly, and any index
  // from 8 up takes the fallback text.
  static constexpr const char* kNames[] = {"null",   "boolean", "integer",    "double",
                                           "string", "binary",  "dictionary", "list"};
  const size_t index = static_cast<size_t>(kind);
  if (index >= std::size(kNames))
    return out << "Invalid Type (index = " << index << ")";
  return out << kNames[index];
}

// ValueDictionary ------------------------------------------------------------

ValueDictionary::ValueDictionary() = default;

ValueDictionary::ValueDictionary(ValueDictionary&& other) noexcept
    : entries_(std::move(other.entries_)) {
  // A moved-from std::vector is only guaranteed to be valid, not empty, so clear() is what makes
  // the other dictionary end up empty.
  other.entries_.clear();
}

ValueDictionary& ValueDictionary::operator=(ValueDictionary&& other) noexcept {
  if (this == &other)
    return *this;
  // Take the other's storage before dropping the own entries: the other may
  // live inside one of them (a dictionary assigned one of its own children).
  ValueDictionary old;
  // old now owns the previous entries and destroys them only at return, after other's storage has
  // been taken and cleared.
  old.entries_ = std::move(entries_);
  entries_ = std::move(other.entries_);
  other.entries_.clear();
  return *this;
}

ValueDictionary::~ValueDictionary() {
  DestroyEntries();
}

void ValueDictionary::DestroyEntries() {
  // Each pop_back destroys one entry's key and element before the next, so an element's destructor
  // runs while the entries before it are still stored.
  while (!entries_.empty())
    entries_.pop_back();
}

ValueDictionary ValueDictionary::Clone() const {
  ValueDictionary copy;
  // The source is already sorted, so a plain emplace_back in its order keeps the invariant with no
  // searching, and reserve makes it a single allocation.
  copy.entries_.reserve(entries_.size());
  for (const Entry& entry : entries_)
    copy.entries_.emplace_back(entry.first, std::make_unique<Value>(entry.second->Clone()));
  return copy;
}

ValueDictionary::Storage::iterator ValueDictionary::LowerBound(std::string_view key) {
  // Keys compare as std::string_view, the same order SetOwned inserts by, which is what makes the
  // binary search valid.
  return std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const Entry& entry, std::string_view k) { return std::string_view(entry.first) < k; });
}

ValueDictionary::Storage::const_iterator ValueDictionary::LowerBound(std::string_view key) const {
  return std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const Entry& entry, std::string_view k) { return std::string_view(entry.first) < k; });
}

const Value* ValueDictionary::Find(std::string_view key) const {
  auto it = LowerBound(key);
  // A hit needs an exact match at the lower bound. Looking up "b" in {"a","c"} lands on "c", which
  // is a miss.
  if (it == entries_.end() || it->first != key)
    return nullptr;
  return it->second.get();
}

Value* ValueDictionary::Find(std::string_view key) {
  // Reuses the const lookup; casting the result back is valid because this object is reached here
  // as non-const.
  return const_cast<Value*>(std::as_const(*this).Find(key));
}

const ValueDictionary* ValueDictionary::FindDictionary(std::string_view key) const {
  const Value* value = Find(key);
  // Also null when the key is present with another kind, so a null result does not tell a missing
  // key from a mistyped one.
  return value && value->kind() == ValueKind::kDictionary ? &value->AsDictionary() : nullptr;
}

ValueDictionary* ValueDictionary::FindDictionary(std::string_view key) {
  return const_cast<ValueDictionary*>(std::as_const(*this).FindDictionary(key));
}

const ValueList* ValueDictionary::FindList(std::string_view key) const {
  const Value* value = Find(key);
  return value && value->kind() == ValueKind::kList ? &value->AsList() : nullptr;
}

ValueList* ValueDictionary::FindList(std::string_view key) {
  return const_cast<ValueList*>(std::as_const(*this).FindList(key));
}

const std::string* ValueDictionary::FindString(std::string_view key) const {
  const Value* value = Find(key);
  return value && value->kind() == ValueKind::kString ? &value->AsString() : nullptr;
}

std::string* ValueDictionary::FindString(std::string_view key) {
  return const_cast<std::string*>(std::as_const(*this).FindString(key));
}

std::optional<int> ValueDictionary::FindInteger(std::string_view key) const {
  const Value* value = Find(key);
  if (!value || value->kind() != ValueKind::kInteger)
    return std::nullopt;
  return value->AsInteger();
}

std::optional<double> ValueDictionary::FindDouble(std::string_view key) const {
  const Value* value = Find(key);
  // Unlike FindInteger, this accepts an Integer too, which GetDouble converts, so Integer 3 gives
  // 3.0.
  if (!value || (value->kind() != ValueKind::kDouble && value->kind() != ValueKind::kInteger))
    return std::nullopt;
  return value->GetDouble();
}

const Value* ValueDictionary::FindByDottedPath(std::string_view path) const {
  const ValueDictionary* current = this;
  PathSplitter splitter(path);
  while (true) {
    // On "a.b" this finds "a", sees another step remaining and descends, then finds "b" and
    // returns it once no step is left. A missing step returns null at once.
    const Value* value = current->Find(splitter.Next());
    if (!value || !splitter.HasNext())
      return value;
    // DictionaryOrNull gives null for any kind but Dictionary, which ends the walk with null.
    current = Value::DictionaryOrNull(value);
    if (!current)
      return nullptr;
  }
}

Value* ValueDictionary::FindByDottedPath(std::string_view path) {
  return const_cast<Value*>(std::as_const(*this).FindByDottedPath(path));
}

Value* ValueDictionary::SetOwned(std::string_view key, std::unique_ptr<Value> element) {
  // The pointer is taken before the unique_ptr is handed over. Since each element is its own heap
  // allocation, the pointer stays valid when the vector reallocates.
  Value* stored = element.get();
  // Keys arriving in order (as from a sorted source) append without a search.
  if (entries_.empty() || std::string_view(entries_.back().first) < key) {
    entries_.emplace_back(std::string(key), std::move(element));
    return stored;
  }
  auto it = LowerBound(key);
  if (it != entries_.end() && it->first == key) {
    // Resetting the unique_ptr destroys the old element, while the key string and the entry count
    // stay as they were.
    it->second = std::move(element);
    return stored;
  }
  // The key is copied before the vector may reallocate, in case it views
  // memory that moves.
  Entry entry(std::string(key), std::move(element));
  entries_.insert(it, std::move(entry));
  return stored;
}

Value* ValueDictionary::Set(std::string_view key, Value&& value) {
  // All typed setters below end in SetOwned with a new heap Value, so SetDouble passes through
  // FiniteOrZero via Value(double).
  return SetOwned(key, std::make_unique<Value>(std::move(value)));
}

Value* ValueDictionary::SetBoolean(std::string_view key, bool value) {
  return SetOwned(key, std::make_unique<Value>(value));
}

Value* ValueDictionary::SetInteger(std::string_view key, int value) {
  return SetOwned(key, std::make_unique<Value>(value));
}

Value* ValueDictionary::SetDouble(std::string_view key, double value) {
  return SetOwned(key, std::make_unique<Value>(value));
}

Value* ValueDictionary::SetString(std::string_view key, std::string_view value) {
  return SetOwned(key, std::make_unique<Value>(value));
}

Value* ValueDictionary::SetString(std::string_view key, const char* value) {
  return SetOwned(key, std::make_unique<Value>(value));
}

Value* ValueDictionary::SetString(std::string_view key, std::string&& value) {
  return SetOwned(key, std::make_unique<Value>(std::move(value)));
}

Value* ValueDictionary::SetDictionary(std::string_view key, ValueDictionary&& value) {
  return SetOwned(key, std::make_unique<Value>(std::move(value)));
}

Value* ValueDictionary::SetList(std::string_view key, ValueList&& value) {
  return SetOwned(key, std::make_unique<Value>(std::move(value)));
}

ValueDictionary* ValueDictionary::EnsureDictionary(std::string_view key) {
  if (ValueDictionary* existing = FindDictionary(key))
    return existing;
  // Set replaces an entry of another kind; for example, an Integer under `key` becomes an empty
  // Dictionary. AsDictionary on that fresh Dictionary cannot fail.
  return &Set(key, Value(ValueKind::kDictionary))->AsDictionary();
}

Value* ValueDictionary::SetByDottedPath(std::string_view path, Value&& value) {
  ValueDictionary* current = this;
  PathSplitter splitter(path);
  // The first step is taken before the loop, so the loop only handles steps that have a successor,
  // and the final step is left for the Set at the end.
  std::string_view step = splitter.Next();
  while (splitter.HasNext()) {
    Value* child = current->Find(step);
    if (!child) {
      // Once one step is created, every later step is missing from a fresh dictionary, so the
      // failure return below can only come before anything was created. That is why a failure
      // leaves the tree unchanged.
      current = &current->Set(step, Value(ValueKind::kDictionary))->AsDictionary();
    } else if (child->kind() == ValueKind::kDictionary) {
      current = &child->AsDictionary();
    } else {
      return nullptr;
    }
    step = splitter.Next();
  }
  // Set inserts or replaces the last step in the innermost dictionary and returns the stored
  // element.
  return current->Set(step, std::move(value));
}

bool ValueDictionary::Remove(std::string_view key) {
  auto it = LowerBound(key);
  if (it == entries_.end() || it->first != key)
    return false;
  // Erasing destroys the unique_ptr and with it the element, while the other elements keep their
  // addresses.
  entries_.erase(it);
  return true;
}

std::optional<Value> ValueDictionary::Extract(std::string_view key) {
  auto it = LowerBound(key);
  if (it == entries_.end() || it->first != key)
    return std::nullopt;
  // Value's move constructor leaves the stored element holding its kind with an empty payload, and
  // erase then destroys it.
  std::optional<Value> result(std::move(*it->second));
  entries_.erase(it);
  return result;
}

std::optional<Value> ValueDictionary::ExtractByDottedPath(std::string_view path) {
  // The path splits only at its first dot. "a.b.c" takes step "a" here, then the recursion handles
  // "b.c" inside a's dictionary, and so on down to "c".
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos)
    return Extract(path);
  const std::string_view step = path.substr(0, dot);
  auto it = LowerBound(step);
  if (it == entries_.end() || it->first != step || it->second->kind() != ValueKind::kDictionary) {
    return std::nullopt;
  }
  ValueDictionary& child = it->second->AsDictionary();
  // Each level prunes its own emptied child, so emptiness cascades upward. Extracting "a.b.c" from
  // {"a":{"b":{"c":1}}} empties "b", then "a", and this dictionary ends up without "a".
  std::optional<Value> result = child.ExtractByDottedPath(path.substr(dot + 1));
  // Prune a dictionary that the removal left empty; `it` is still valid since
  // only the child's own entries changed.
  if (result && child.empty())
    entries_.erase(it);
  return result;
}

bool ValueDictionary::RemoveByDottedPath(std::string_view path) {
  // The extracted value lives only in the temporary optional and is destroyed when this returns.
  return ExtractByDottedPath(path).has_value();
}

ValueDictionary::iterator ValueDictionary::erase(const_iterator position) {
  // The vector's erase takes the underlying const iterator, and its returned position is wrapped
  // back into a dictionary iterator.
  return iterator(entries_.erase(position.underlying()));
}

ValueDictionary::iterator ValueDictionary::erase(const_iterator first, const_iterator last) {
  return iterator(entries_.erase(first.underlying(), last.underlying()));
}

// ValueList ------------------------------------------------------------------

ValueList::ValueList() = default;

ValueList::ValueList(ValueList&& other) noexcept : elements_(std::move(other.elements_)) {
  // As for the dictionary, clear() guarantees the moved-from list is empty rather than merely
  // valid.
  other.elements_.clear();
}

ValueList& ValueList::operator=(ValueList&& other) noexcept {
  if (this == &other)
    return *this;
  // As for dictionaries: the other may be one of the own elements.
  ValueList old;
  // old holds the previous elements until return, so they are destroyed only after other's storage
  // has been taken.
  old.elements_ = std::move(elements_);
  elements_ = std::move(other.elements_);
  other.elements_.clear();
  return *this;
}

ValueList::~ValueList() {
  DestroyElements();
}

void ValueList::DestroyElements() {
  // Each pop_back destroys the current last element, so destruction runs last to first.
  while (!elements_.empty())
    elements_.pop_back();
}

ValueList ValueList::Clone() const {
  ValueList copy;
  copy.elements_.reserve(elements_.size());
  for (const Value& element : elements_)
    copy.elements_.push_back(element.Clone());
  return copy;
}

void ValueList::Append(Value&& value) {
  elements_.push_back(std::move(value));
}

void ValueList::Append(ValueDictionary&& dictionary) {
  // emplace_back builds the Dictionary element in place through Value's dictionary constructor.
  elements_.emplace_back(std::move(dictionary));
}

// Value ----------------------------------------------------------------------

Value::Value() = default;

Value::Value(ValueKind kind) {
  // Each case emplaces the alternative whose variant index equals the kind's number, so kind()
  // reads back the requested kind. kNone keeps the default monostate.
  switch (kind) {
    case ValueKind::kNone:
      break;
    case ValueKind::kBoolean:
      data_.emplace<bool>(false);
      break;
    case ValueKind::kInteger:
      data_.emplace<int>(0);
      break;
    case ValueKind::kDouble:
      data_.emplace<double>(0.0);
      break;
    case ValueKind::kString:
      data_.emplace<std::string>();
      break;
    case ValueKind::kBinary:
      data_.emplace<std::vector<uint8_t>>();
      break;
    case ValueKind::kDictionary:
      data_.emplace<ValueDictionary>();
      break;
    case ValueKind::kList:
      data_.emplace<ValueList>();
      break;
    default:
      // Reached for any number outside the enumerators, such as static_cast<ValueKind>(8).
      IMMEDIATE_CRASH();
  }
}

Value::Value(bool value) : data_(std::in_place_type<bool>, value) {}

Value::Value(int value) : data_(std::in_place_type<int>, value) {}

Value::Value(double value) : data_(std::in_place_type<double>, FiniteOrZero(value)) {}

Value::Value(std::string_view value) : data_(std::in_place_type<std::string>, value) {}

Value::Value(std::string&& value) : data_(std::in_place_type<std::string>, std::move(value)) {}

Value::Value(const char* value) : Value(std::string_view(NonNullText(value))) {}

Value::Value(ValueDictionary&& value)
    : data_(std::in_place_type<ValueDictionary>, std::move(value)) {}

Value::Value(ValueList&& value) : data_(std::in_place_type<ValueList>, std::move(value)) {}

Value::Value(Value&& other) noexcept : data_(std::move(other.data_)) {
  // std::variant's move leaves a string or byte payload in an unspecified state, and clearing it
  // gives the empty payload. The dictionary and list move constructors already empty their source,
  // and scalars keep their values.
  ClearMovedFrom(other.data_);
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other)
    return *this;
  // Detach the source first: it may live inside this value's own payload,
  // which the assignment destroys.
  Data incoming(std::move(other.data_));
  // The clear must come before the assignment. If other lives inside data_, the next line destroys
  // it, and touching it afterwards would use freed memory.
  ClearMovedFrom(other.data_);
  data_ = std::move(incoming);
  return *this;
}

Value::~Value() = default;

void Value::ClearMovedFrom(Data& data) {
  // Only these two payloads need clearing; the containers clear themselves when moved, and scalars
  // are left as they are.
  if (auto* text = std::get_if<std::string>(&data))
    text->clear();
  else if (auto* bytes = std::get_if<std::vector<uint8_t>>(&data))
    bytes->clear();
}

Value Value::Clone() const {
  switch (kind()) {
    case ValueKind::kNone:
      return Value();
    case ValueKind::kBoolean:
      return Value(std::get<bool>(data_));
    case ValueKind::kInteger:
      return Value(std::get<int>(data_));
    case ValueKind::kDouble:
      // The stored double is already finite, so passing it through the double constructor again
      // reports nothing.
      return Value(std::get<double>(data_));
    case ValueKind::kString:
      return Value(std::string_view(std::get<std::string>(data_)));
    case ValueKind::kBinary: {
      // No constructor takes bytes, so the copy starts as an empty Binary and then copy-assigns
      // the source's vector.
      Value copy(ValueKind::kBinary);
      std::get<std::vector<uint8_t>>(copy.data_) = std::get<std::vector<uint8_t>>(data_);
      return copy;
    }
    case ValueKind::kDictionary:
      return Value(std::get<ValueDictionary>(data_).Clone());
    case ValueKind::kList:
      return Value(std::get<ValueList>(data_).Clone());
  }
  // The switch returns for all eight kinds; this line stops the process should control ever leave
  // it.
  IMMEDIATE_CRASH();
}

bool Value::AsBoolean() const {
  CHECK(kind() == ValueKind::kBoolean);
  // After the CHECK, get_if cannot return null, so the dereference is valid.
  return *std::get_if<bool>(&data_);
}

int Value::AsInteger() const {
  CHECK(kind() == ValueKind::kInteger);
  return *std::get_if<int>(&data_);
}

double Value::GetDouble() const {
  // A Double is returned as stored. Anything else must be an Integer and is converted, so 7 gives
  // 7.0; any other kind stops the process.
  if (const double* number = std::get_if<double>(&data_))
    return *number;
  CHECK(kind() == ValueKind::kInteger);
  return *std::get_if<int>(&data_);
}

const std::string& Value::AsString() const {
  CHECK(kind() == ValueKind::kString);
  return *std::get_if<std::string>(&data_);
}

std::string& Value::AsString() {
  CHECK(kind() == ValueKind::kString);
  return *std::get_if<std::string>(&data_);
}

const ValueDictionary& Value::AsDictionary() const {
  CHECK(kind() == ValueKind::kDictionary);
  return *std::get_if<ValueDictionary>(&data_);
}

ValueDictionary& Value::AsDictionary() {
  CHECK(kind() == ValueKind::kDictionary);
  return *std::get_if<ValueDictionary>(&data_);
}

const ValueList& Value::AsList() const {
  CHECK(kind() == ValueKind::kList);
  return *std::get_if<ValueList>(&data_);
}

ValueList& Value::AsList() {
  CHECK(kind() == ValueKind::kList);
  return *std::get_if<ValueList>(&data_);
}

ValueDictionary Value::TakeDictionary() {
  // The dictionary's move constructor empties the payload in place, so this value keeps kind
  // Dictionary.
  return std::move(AsDictionary());
}

ValueDictionary* Value::DictionaryOrNull(Value* value) {
  // get_if gives null for any other kind, so unlike AsDictionary this never stops the process.
  return value ? std::get_if<ValueDictionary>(&value->data_) : nullptr;
}

const ValueDictionary* Value::DictionaryOrNull(const Value* value) {
  return value ? std::get_if<ValueDictionary>(&value->data_) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first, so Integer 1 and Double 1.0 are unequal before any number is looked
  // at.
  if (a.kind() != b.kind())
    return false;
  switch (a.kind()) {
    case ValueKind::kNone:
      return true;
    case ValueKind::kBoolean:
      return a.AsBoolean() == b.AsBoolean();
    case ValueKind::kInteger:
      return a.AsInteger() == b.AsInteger();
    case ValueKind::kDouble:
      // Stored doubles are always finite, so no NaN can make a value unequal to itself, and 0.0 ==
      // -0.0 holds.
      return a.GetDouble() == b.GetDouble();
    case ValueKind::kString:
      return a.AsString() == b.AsString();
    case ValueKind::kBinary:
      return std::get<std::vector<uint8_t>>(a.data_) == std::get<std::vector<uint8_t>>(b.data_);
    case ValueKind::kDictionary: {
      const ValueDictionary& x = a.AsDictionary();
      const ValueDictionary& y = b.AsDictionary();
      if (x.size() != y.size())
        return false;
      // Both dictionaries are sorted the same way and have equal sizes, so a lockstep walk
      // compares matching keys. Elements are compared recursively through operator!=.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || i->second != j->second)
          return false;
      }
      return true;
    }
    case ValueKind::kList: {
      const ValueList& x = a.AsList();
      const ValueList& y = b.AsList();
      if (x.size() != y.size())
        return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] != y[i])
          return false;
      }
      return true;
    }
  }
  IMMEDIATE_CRASH();
}

std::unique_ptr<Value> MakeHeapValue(Value&& value) {
  return std::make_unique<Value>(std::move(value));
}

Value Int64ToValue(int64_t value) {
  return Value(FormatDecimal(value));
}

std::optional<int64_t> ValueToInt64(const Value& value) {
  if (value.kind() != ValueKind::kString)
    return std::nullopt;
  int64_t number = 0;
  // A text that DecimalToInt64 rejects gives an empty result, and the partly written number is
  // discarded.
  if (!DecimalToInt64(value.AsString(), &number))
    return std::nullopt;
  return number;
}

// ValueView ------------------------------------------------------------------

ValueView::ValueView(const Value& value) : kind_(value.kind()) {
  // Scalars are copied into the union. Every other kind is recorded as a pointer into the Value's
  // own payload, which is why the view must not outlive any change to the Value.
  switch (kind_) {
    case ValueKind::kNone:
      // None has no accessor; setting a pointer member just gives the union a defined content.
      payload_.list = nullptr;
      break;
    case ValueKind::kBoolean:
      payload_.boolean = *std::get_if<bool>(&value.data_);
      break;
    case ValueKind::kInteger:
      payload_.integer = *std::get_if<int>(&value.data_);
      break;
    case ValueKind::kDouble:
      payload_.number = *std::get_if<double>(&value.data_);
      break;
    case ValueKind::kString: {
      const std::string& text = *std::get_if<std::string>(&value.data_);
      // The string's data and size are recorded, so AsString rebuilds a view over the Value's own
      // buffer.
      payload_.string = {text.data(), text.size()};
      break;
    }
    case ValueKind::kBinary:
      payload_.binary = std::get_if<std::vector<uint8_t>>(&value.data_);
      break;
    case ValueKind::kDictionary:
      payload_.dictionary = std::get_if<ValueDictionary>(&value.data_);
      break;
    case ValueKind::kList:
      payload_.list = std::get_if<ValueList>(&value.data_);
      break;
  }
}

}  // namespace base
