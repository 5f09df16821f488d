// Ownership of GObjects and GLib values. Adopt by default; take a new
// reference with ref(); floating references are sunk on adoption.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace orrimba::platform::gtk {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Adopts one reference (sinking a floating one).
    explicit GObjectPtr(T* object) : object_(object) {
        if (object_ && g_object_is_floating(object_)) g_object_ref_sink(object_);
    }
    static GObjectPtr ref(T* object) {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_) g_object_unref(object_);
    }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace orrimba::platform::gtk
