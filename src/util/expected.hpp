// orrimba::expected / orrimba::unexpected.
//
// The launcher is built with GCC 12 in C++23 mode, which has std::expected.
// The fuzzing build uses clang 14 against the same libstdc++, whose
// <expected> needs a newer concepts level than clang 14 reports; for that
// build only, a minimal stand-in with the same interface subset is used.
// Remove the fallback once the fuzzing compiler has std::expected.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace orrimba {
using std::expected;
using std::unexpect;
using std::unexpect_t;
using std::unexpected;
}  // namespace orrimba
#else
#include <type_traits>
#include <utility>
#include <variant>

namespace orrimba {

template <typename E>
class unexpected {
public:
    constexpr explicit unexpected(E e) : error_(std::move(e)) {}
    constexpr const E& error() const& { return error_; }
    constexpr E& error() & { return error_; }
    constexpr E&& error() && { return std::move(error_); }

private:
    E error_;
};
template <typename E>
unexpected(E) -> unexpected<E>;

struct unexpect_t {
    explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <typename T, typename E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    template <typename U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::remove_cvref_t<U>, expected>)&&(
            !std::is_same_v<std::remove_cvref_t<U>, unexpected<E> >)expected(U&& u)
        : v_(std::in_place_index<0>, std::forward<U>(u)) {}
    template <typename G>
    expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <typename G>
    expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }
    template <typename U>
    T value_or(U&& u) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(u));
    }

    friend bool operator==(const expected& a, const expected& b) {
        if (a.has_value() != b.has_value()) return false;
        return a.has_value() ? a.value() == b.value() : a.error() == b.error();
    }
    template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected>) friend bool operator==(
        const expected& a, const U& value) {
        return a.has_value() && a.value() == value;
    }
    template <typename G>
    friend bool operator==(const expected& a, const unexpected<G>& u) {
        return !a.has_value() && a.error() == u.error();
    }

private:
    std::variant<T, E> v_;
};

template <typename E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;
    template <typename G>
    expected(const unexpected<G>& u) : error_(u.error()), ok_(false) {}
    template <typename G>
    expected(unexpected<G>&& u) : error_(std::move(u).error()), ok_(false) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }

private:
    E error_{};
    bool ok_ = true;
};

}  // namespace orrimba
#endif
