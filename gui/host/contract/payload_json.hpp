// The JSON text of the records the host sends to the page, written from their field lists:
// a record described with BOOST_DESCRIBE_STRUCT becomes an object whose keys are its field
// names in their declared order. Doubles take the shortest form that reads back the same,
// non-finite doubles and absent optionals are null, lists are arrays, a pair is a
// two-element array.
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/book.hpp"
#include "util/json_writer.hpp"

namespace orvalis::book {
// One ladder level as the page reads it: {"price", "total_size", "exchanges": [[name, size], ...]}.
BOOST_DESCRIBE_STRUCT(AggregatedLevel, (), (price, total_size, exchanges))
}  // namespace orvalis::book

namespace orvalis_gui {

namespace payload_json_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
inline constexpr bool kUnsupported = false;

}  // namespace payload_json_detail

template <class T>
void write_json(orvalis::json::Writer& w, const T& value) {
  namespace detail = payload_json_detail;
  if constexpr (std::is_same_v<T, bool>) {
    w.value(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.value(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T>) {
    w.value(static_cast<std::uint64_t>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.value(static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.value(std::string_view(value));
  } else if constexpr (detail::is_optional<T>::value) {
    if (value) {
      write_json(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    for (const auto& item : value) write_json(w, item);
    w.end_array();
  } else if constexpr (detail::is_pair<T>::value) {
    w.begin_array();
    write_json(w, value.first);
    write_json(w, value.second);
    w.end_array();
  } else if constexpr (boost::describe::has_describe_members<T>::value) {
    w.begin_object();
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto member) {
      w.key(member.name);
      write_json(w, value.*member.pointer);
    });
    w.end_object();
  } else {
    static_assert(detail::kUnsupported<T>, "no JSON form for this type");
  }
}

// The JSON text of a described record. A record that knows roughly how long its text gets
// (json_size_hint, found by argument-dependent lookup) has the room made up front.
template <class Record>
std::string to_json(const Record& record) {
  orvalis::json::Writer w;
  if constexpr (requires { json_size_hint(record); }) w.reserve(json_size_hint(record));
  write_json(w, record);
  return std::move(w).str();
}

// The keys of a described record's JSON object, in order; none for anything else (null, a
// list, a number).
template <class Record>
constexpr auto json_keys() {
  if constexpr (boost::describe::has_describe_members<Record>::value) {
    using Members = boost::describe::describe_members<Record, boost::describe::mod_public>;
    return []<template <class...> class List, class... Member>(List<Member...>) {
      return std::array<std::string_view, sizeof...(Member)>{std::string_view(Member::name)...};
    }(Members{});
  } else {
    return std::array<std::string_view, 0>{};
  }
}
template <class Record>
inline constexpr auto kJsonKeys = json_keys<Record>();

}  // namespace orvalis_gui
