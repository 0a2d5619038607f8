// Value: the tagged value tree behind every JSON document, preference, policy
// value and parsed protocol message.
//
// A Value holds exactly one payload of the eight kinds of ValueKind. It is
// movable, not copyable (Clone() makes a deep copy); a moved-from Value keeps
// its kind and holds that kind's empty payload (a scalar keeps its value).
// A Double is always finite: storing a NaN or an infinity reports a
// not-reached point and stores 0.0 instead. There is no 64-bit integer kind:
// Int64ToValue / ValueToInt64 carry such numbers as decimal text.
//
// ValueDictionary keeps its keys unique and sorted as unsigned byte strings,
// with each element in its own allocation, so element pointers survive other
// inserts and removals. ValueList keeps its elements in place in insertion
// order; its iterators are checked. ValueView is the non-owning view the JSON
// writer reads.
//
// Contract breaks stop the process: a checked accessor called on the wrong
// kind, a list index or iterator outside the list, a kind number above 7.
// Lookups named Find return null or an empty optional instead.
// Nothing here locks; a value is used by one thread at a time.

#ifndef BASE_VALUES_VALUES_H_
#define BASE_VALUES_VALUES_H_

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/check.h"

namespace base {

class Value;
class ValueList;

// The kind of a value. The numbers are the kind tags of Value and ValueView.
enum class ValueKind : size_t {
  kNone = 0,
  kBoolean = 1,
  kInteger = 2,
  kDouble = 3,
  kString = 4,
  kBinary = 5,
  kDictionary = 6,
  kList = 7,
};

// Writes the kind's name ("null", "boolean", "integer", "double", "string",
// "binary", "dictionary", "list"); a number of 8 or more is written as
// "Invalid Type (index = N)".
std::ostream& operator<<(std::ostream& out, ValueKind kind);

// Keyed container of owned values, sorted by key.
class ValueDictionary {
 private:
  using Entry = std::pair<std::string, std::unique_ptr<Value>>;
  using Storage = std::vector<Entry>;

  template <bool kIsConst>
  class Iterator {
   public:
    using Underlying = std::conditional_t<kIsConst, Storage::const_iterator, Storage::iterator>;
    using ValueRef = std::conditional_t<kIsConst, const Value&, Value&>;

    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<const std::string&, ValueRef>;
    using reference = value_type;

    // Lets `it->first` / `it->second` work on the pair built on the fly.
    class Arrow {
     public:
      explicit Arrow(reference pair) : pair_(pair) {}
      const reference* operator->() const { return &pair_; }

     private:
      reference pair_;
    };
    using pointer = Arrow;

    Iterator() = default;
    explicit Iterator(Underlying it) : it_(it) {}
    // A mutable iterator converts to a const one.
    template <bool kOtherConst, typename = std::enable_if_t<kIsConst && !kOtherConst>>
    Iterator(const Iterator<kOtherConst>& other) : it_(other.underlying()) {}

    reference operator*() const { return {it_->first, *it_->second}; }
    Arrow operator->() const { return Arrow(**this); }
    Iterator& operator++() {
      ++it_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++it_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.it_ == b.it_; }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return a.it_ != b.it_; }

    Underlying underlying() const { return it_; }

   private:
    Underlying it_{};
  };

 public:
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  ValueDictionary();
  ValueDictionary(const ValueDictionary&) = delete;
  ValueDictionary& operator=(const ValueDictionary&) = delete;
  // Takes the other's entries; the other is left empty.
  ValueDictionary(ValueDictionary&& other) noexcept;
  // Drops the own entries (last to first) and takes the other's; the other is
  // left empty. The other may live inside this dictionary.
  ValueDictionary& operator=(ValueDictionary&& other) noexcept;
  // Destroys the entries from the last to the first.
  ~ValueDictionary();

  // Deep copy, in the same key order.
  ValueDictionary Clone() const;

  // Iteration in ascending key order; each step yields (key, element).
  iterator begin() { return iterator(entries_.begin()); }
  iterator end() { return iterator(entries_.end()); }
  const_iterator begin() const { return const_iterator(entries_.begin()); }
  const_iterator end() const { return const_iterator(entries_.end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t capacity) { entries_.reserve(capacity); }

  // The element stored under `key`, of any kind; null when the key is missing.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // The element's payload when the key is present and holds that kind, else
  // null.
  const ValueDictionary* FindDictionary(std::string_view key) const;
  ValueDictionary* FindDictionary(std::string_view key);
  const ValueList* FindList(std::string_view key) const;
  ValueList* FindList(std::string_view key);
  const std::string* FindString(std::string_view key) const;
  std::string* FindString(std::string_view key);
  // The Integer stored under `key`; empty when missing or of another kind
  // (a Double included).
  std::optional<int> FindInteger(std::string_view key) const;
  // The Double stored under `key`, or an Integer converted to double; empty
  // when missing or of another kind.
  std::optional<double> FindDouble(std::string_view key) const;

  // The value that a '.'-separated path names through nested dictionaries.
  // Empty steps are keys ("" included) and a single trailing '.' is ignored,
  // so "a." names "a" and "" or "." name the empty key. Null when a step is
  // missing or a step before the last is not a Dictionary; the last step may
  // hold any kind.
  const Value* FindByDottedPath(std::string_view path) const;
  Value* FindByDottedPath(std::string_view path);

  // Insert-or-replace: stores the value under `key` and returns the stored
  // element. Replacing destroys the old element (pointers to it become
  // invalid) and keeps the entry count.
  Value* Set(std::string_view key, Value&& value);
  Value* SetBoolean(std::string_view key, bool value);
  Value* SetBoolean(std::string_view key, const char* value) = delete;
  Value* SetInteger(std::string_view key, int value);
  // A NaN or an infinity is reported and stored as 0.0.
  Value* SetDouble(std::string_view key, double value);
  Value* SetString(std::string_view key, std::string_view value);
  // `value` must not be null.
  Value* SetString(std::string_view key, const char* value);
  Value* SetString(std::string_view key, std::string&& value);
  Value* SetDictionary(std::string_view key, ValueDictionary&& value);
  Value* SetList(std::string_view key, ValueList&& value);

  // The Dictionary stored under `key`; when the key is missing or holds
  // another kind, an empty Dictionary is stored there first.
  ValueDictionary* EnsureDictionary(std::string_view key);

  // Stores `value` at a dotted path (split as for FindByDottedPath), creating
  // empty Dictionaries for missing steps before the last. Returns the stored
  // element, or null with nothing changed when a step before the last holds
  // something other than a Dictionary.
  Value* SetByDottedPath(std::string_view path, Value&& value);

  // Removes the entry under `key`; true when it was present.
  bool Remove(std::string_view key);
  // Moves the element under `key` out and removes the entry; empty when the
  // key is missing.
  std::optional<Value> Extract(std::string_view key);
  // Moves out the value at a dotted path and removes its entry. Here the path
  // is split at its first '.': the part before must name a Dictionary (else
  // nothing changes), the rest (possibly empty) is extracted from it, and a
  // Dictionary left without entries by that is removed too, all the way up.
  // So "a." removes the empty key inside "a".
  std::optional<Value> ExtractByDottedPath(std::string_view path);
  // True when ExtractByDottedPath produced a value (which is destroyed).
  bool RemoveByDottedPath(std::string_view path);

  // Destroys the entries at `position` or in [first, last); later entries
  // keep their order. Returns the position after the removed ones.
  iterator erase(const_iterator position);
  iterator erase(const_iterator first, const_iterator last);

 private:
  // Position of the first entry whose key is not below `key`.
  Storage::iterator LowerBound(std::string_view key);
  Storage::const_iterator LowerBound(std::string_view key) const;
  // Stores an already allocated element; the insert-or-replace step.
  Value* SetOwned(std::string_view key, std::unique_ptr<Value> element);
  // Destroys every entry from the last to the first.
  void DestroyEntries();

  Storage entries_;
};

// Checked iterator over the elements of a ValueList. It carries the list's
// first and last positions; stepping, indexing or dereferencing outside them
// stops the process, as does comparing iterators of different lists.
template <typename T>
class CheckedListIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using difference_type = std::ptrdiff_t;
  using value_type = std::remove_const_t<T>;
  using pointer = T*;
  using reference = T&;

  CheckedListIterator() = default;
  CheckedListIterator(T* start, T* current, T* end) : start_(start), current_(current), end_(end) {}
  // A mutable iterator converts to a const one.
  template <typename U, typename = std::enable_if_t<std::is_same_v<const U, T>>>
  CheckedListIterator(const CheckedListIterator<U>& other)
      : start_(other.start_), current_(other.current_), end_(other.end_) {}

  reference operator*() const {
    CHECK(current_ != end_);
    return *current_;
  }
  pointer operator->() const {
    CHECK(current_ != end_);
    return current_;
  }
  reference operator[](difference_type n) const { return *(*this + n); }

  CheckedListIterator& operator++() {
    CHECK(current_ != end_);
    ++current_;
    return *this;
  }
  CheckedListIterator operator++(int) {
    CheckedListIterator old = *this;
    ++*this;
    return old;
  }
  CheckedListIterator& operator--() {
    CHECK(current_ != start_);
    --current_;
    return *this;
  }
  CheckedListIterator operator--(int) {
    CheckedListIterator old = *this;
    --*this;
    return old;
  }
  CheckedListIterator& operator+=(difference_type n) {
    CHECK(n <= end_ - current_ && n >= start_ - current_);
    current_ += n;
    return *this;
  }
  CheckedListIterator& operator-=(difference_type n) {
    CHECK(n != PTRDIFF_MIN);
    return *this += -n;
  }
  friend CheckedListIterator operator+(CheckedListIterator it, difference_type n) {
    return it += n;
  }
  friend CheckedListIterator operator+(difference_type n, CheckedListIterator it) {
    return it += n;
  }
  friend CheckedListIterator operator-(CheckedListIterator it, difference_type n) {
    return it -= n;
  }
  friend difference_type operator-(const CheckedListIterator& a, const CheckedListIterator& b) {
    a.CheckSameList(b);
    return a.current_ - b.current_;
  }
  friend bool operator==(const CheckedListIterator& a, const CheckedListIterator& b) {
    a.CheckSameList(b);
    return a.current_ == b.current_;
  }
  friend bool operator!=(const CheckedListIterator& a, const CheckedListIterator& b) {
    return !(a == b);
  }
  friend bool operator<(const CheckedListIterator& a, const CheckedListIterator& b) {
    a.CheckSameList(b);
    return a.current_ < b.current_;
  }
  friend bool operator>(const CheckedListIterator& a, const CheckedListIterator& b) {
    return b < a;
  }
  friend bool operator<=(const CheckedListIterator& a, const CheckedListIterator& b) {
    return !(b < a);
  }
  friend bool operator>=(const CheckedListIterator& a, const CheckedListIterator& b) {
    return !(a < b);
  }

 private:
  template <typename U>
  friend class CheckedListIterator;

  void CheckSameList(const CheckedListIterator& other) const {
    CHECK(start_ == other.start_ && end_ == other.end_);
  }

  T* start_ = nullptr;
  T* current_ = nullptr;
  T* end_ = nullptr;
};

// Ordered container of values held in place. Appending may move the
// elements, so element pointers do not survive an append.
class ValueList {
 public:
  using iterator = CheckedListIterator<Value>;
  using const_iterator = CheckedListIterator<const Value>;

  ValueList();
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;
  // Takes the other's elements; the other is left empty.
  ValueList(ValueList&& other) noexcept;
  // Drops the own elements (last to first) and takes the other's; the other
  // is left empty. The other may live inside this list.
  ValueList& operator=(ValueList&& other) noexcept;
  // Destroys the elements from the last to the first.
  ~ValueList();

  // Deep copy; reserves the source's size first.
  ValueList Clone() const;

  void Append(Value&& value);
  // Appends a Dictionary value holding `dictionary`.
  void Append(ValueDictionary&& dictionary);

  // The element at `index`; an index not below size() stops the process.
  Value& operator[](size_t index);
  const Value& operator[](size_t index) const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  bool empty() const;
  size_t size() const;
  void reserve(size_t capacity);

 private:
  // Destroys every element from the last to the first.
  void DestroyElements();

  std::vector<Value> elements_;
};

class Value {
 public:
  // Kind None.
  Value();
  // The empty value of `kind`: None, false, 0, 0.0, "", no bytes, an empty
  // Dictionary or List. A number above 7 stops the process.
  explicit Value(ValueKind kind);
  explicit Value(bool value);
  explicit Value(int value);
  // A NaN or an infinity is reported and stored as 0.0; -0.0 is kept.
  explicit Value(double value);
  explicit Value(std::string_view value);
  explicit Value(std::string&& value);
  // `value` must not be null.
  explicit Value(const char* value);
  explicit Value(ValueDictionary&& value);
  explicit Value(ValueList&& value);
  // Pointers other than text would silently become Booleans.
  template <typename T>
  explicit Value(const T*) = delete;

  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  // The source keeps its kind with that kind's empty payload (a scalar keeps
  // its value).
  Value(Value&& other) noexcept;
  // With equal kinds the payload is move-assigned in place (a container drops
  // its own elements first); otherwise the old payload is destroyed and the
  // new one moved in. The source is left as after a move construction, and
  // may live inside this value (a value assigned one of its own children).
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // Deep copy.
  Value Clone() const;

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }

  // Checked accessors: each requires its kind and stops the process on any
  // other.
  bool AsBoolean() const;
  int AsInteger() const;
  // A Double's number, or an Integer converted to double.
  double GetDouble() const;
  const std::string& AsString() const;
  std::string& AsString();
  const ValueDictionary& AsDictionary() const;
  ValueDictionary& AsDictionary();
  const ValueList& AsList() const;
  ValueList& AsList();
  // Moves the dictionary out; this value stays a Dictionary, empty.
  ValueDictionary TakeDictionary();

  // The dictionary of `value` when it is non-null and a Dictionary, else
  // null.
  static ValueDictionary* DictionaryOrNull(Value* value);
  static const ValueDictionary* DictionaryOrNull(const Value* value);

  // Equal kinds and equal payloads: Doubles compare numerically (0.0 equals
  // -0.0), containers element by element in order. An Integer never equals a
  // Double.
  friend bool operator==(const Value& a, const Value& b);
  friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

 private:
  friend class ValueView;

  // Alternatives in ValueKind order, so the index is the kind tag.
  using Data = std::variant<std::monostate,
                            bool,
                            int,
                            double,
                            std::string,
                            std::vector<uint8_t>,
                            ValueDictionary,
                            ValueList>;

  // Gives a moved-from string or byte payload its empty state.
  static void ClearMovedFrom(Data& data);

  Data data_;
};

// ValueList members that need the complete Value.
inline Value& ValueList::operator[](size_t index) {
  CHECK(index < elements_.size());
  return elements_[index];
}
inline const Value& ValueList::operator[](size_t index) const {
  CHECK(index < elements_.size());
  return elements_[index];
}
inline ValueList::iterator ValueList::begin() {
  Value* data = elements_.data();
  return iterator(data, data, data + elements_.size());
}
inline ValueList::iterator ValueList::end() {
  Value* data = elements_.data();
  return iterator(data, data + elements_.size(), data + elements_.size());
}
inline ValueList::const_iterator ValueList::begin() const {
  const Value* data = elements_.data();
  return const_iterator(data, data, data + elements_.size());
}
inline ValueList::const_iterator ValueList::end() const {
  const Value* data = elements_.data();
  return const_iterator(data, data + elements_.size(), data + elements_.size());
}
inline bool ValueList::empty() const {
  return elements_.empty();
}
inline size_t ValueList::size() const {
  return elements_.size();
}
inline void ValueList::reserve(size_t capacity) {
  elements_.reserve(capacity);
}

// A new heap value that takes over `value`'s payload and kind.
std::unique_ptr<Value> MakeHeapValue(Value&& value);

// A String value holding the decimal text of `value` ("-" for negatives, no
// leading zeros).
Value Int64ToValue(int64_t value);
// The number in a String value whose whole text is a signed 64-bit decimal;
// empty for any other kind or text (surrounding blanks included).
std::optional<int64_t> ValueToInt64(const Value& value);

// A non-owning view of one Value, the JSON writer's input. Valid only while
// the viewed value is neither changed nor destroyed. The accessors require
// the matching kind and stop the process on any other.
class ValueView {
 public:
  // Implicit, so that a Value can be passed wherever a view is taken.
  ValueView(const Value& value);  // NOLINT(google-explicit-constructor)

  ValueKind kind() const { return kind_; }

  bool AsBoolean() const {
    CHECK(kind_ == ValueKind::kBoolean);
    return payload_.boolean;
  }
  int AsInteger() const {
    CHECK(kind_ == ValueKind::kInteger);
    return payload_.integer;
  }
  double AsDouble() const {
    CHECK(kind_ == ValueKind::kDouble);
    return payload_.number;
  }
  std::string_view AsString() const {
    CHECK(kind_ == ValueKind::kString);
    return std::string_view(payload_.string.data, payload_.string.size);
  }
  const std::vector<uint8_t>& AsBinary() const {
    CHECK(kind_ == ValueKind::kBinary);
    return *payload_.binary;
  }
  const ValueDictionary& AsDictionary() const {
    CHECK(kind_ == ValueKind::kDictionary);
    return *payload_.dictionary;
  }
  const ValueList& AsList() const {
    CHECK(kind_ == ValueKind::kList);
    return *payload_.list;
  }

 private:
  union Payload {
    bool boolean;
    int integer;
    double number;
    struct {
      const char* data;
      size_t size;
    } string;
    const std::vector<uint8_t>* binary;
    const ValueDictionary* dictionary;
    const ValueList* list;
  };

  Payload payload_;
  ValueKind kind_;
};

}  // namespace base

#endif  // BASE_VALUES_VALUES_H_
