#pragma once
// A JSON value as the hub receives and sends it.
//
// Kinds: null, true/false, whole number, real number, text, array, object.
// Whole numbers that fit a signed 64-bit integer are held as int64_t; longer
// whole-number literals keep their exact decimal text (BigInt) so that a ticket
// sent as a 24-digit number comes back unchanged.  Objects keep their members in
// the order first seen; setting an existing name keeps its place and replaces
// the value (the last duplicate wins).
//
// Texts are UTF-8.  A \u escape of a lone surrogate half is kept as the
// three-byte generalised UTF-8 form of that code unit (ED A0..BF xx), which the
// writer turns back into the same escape.
//
// Thread safety: a Value is a plain value type; const access from several
// threads is safe, mutation needs external synchronisation.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::json {

class Value;
struct Member;

// A whole-number literal outside the int64_t range, as its exact decimal digits
// with an optional leading '-' and no leading zeros.
struct BigInt {
  std::string digits;
  bool operator==(const BigInt&) const = default;
};

class Object {
 public:
  Object() = default;
  Object(std::initializer_list<Member> members);
  // Declared here and defaulted below, once Member is complete (clang
  // instantiates std::vector's constexpr members eagerly).
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  // Returns the member's value, or nullptr when the name is absent.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Sets name to value: replaces in place when present, else appends.
  void set(std::string name, Value value);
  // Appends without looking for an existing member.  REQUIRES: name is absent.
  void append(std::string name, Value value);

  size_t size() const;
  bool empty() const;
  void reserve(size_t n);
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  bool operator==(const Object& other) const;

 private:
  std::vector<Member> members_;
};

using Array = std::vector<Value>;

enum class Kind { Null, Bool, Int, BigInt, Real, Text, Array, Object };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n)
      : v_(static_cast<int64_t>(n)) {}
  Value(double d) : v_(d) {}
  Value(BigInt b) : v_(std::move(b)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_big() const { return kind() == Kind::BigInt; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors.  REQUIRES: the value is of that kind.
  bool boolean() const { return std::get<bool>(v_); }
  int64_t whole() const { return std::get<int64_t>(v_); }
  const BigInt& big() const { return std::get<BigInt>(v_); }
  double real() const { return std::get<double>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  const Array& array() const { return std::get<Array>(v_); }
  Array& array() { return std::get<Array>(v_); }
  const Object& object() const { return std::get<Object>(v_); }
  Object& object() { return std::get<Object>(v_); }

  // Structural equality; reals compare as doubles (so NaN != NaN).
  bool operator==(const Value& other) const { return v_ == other.v_; }

 private:
  // The order of the alternatives matches Kind.
  std::variant<std::monostate, bool, int64_t, BigInt, double, std::string, Array, Object> v_;
};

struct Member {
  std::string name;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const Member& m : members) set(m.name, m.value);
}

inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;

inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(size_t n) { members_.reserve(n); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

inline const Value* Object::find(std::string_view name) const {
  for (const Member& m : members_)
    if (m.name == name) return &m.value;
  return nullptr;
}

inline Value* Object::find(std::string_view name) {
  for (Member& m : members_)
    if (m.name == name) return &m.value;
  return nullptr;
}

inline void Object::set(std::string name, Value value) {
  if (Value* existing = find(name)) {
    *existing = std::move(value);
    return;
  }
  members_.push_back(Member{std::move(name), std::move(value)});
}

inline void Object::append(std::string name, Value value) {
  members_.push_back(Member{std::move(name), std::move(value)});
}

inline bool Object::operator==(const Object& other) const { return members_ == other.members_; }

}  // namespace ostrel::json
