// COM for the WebView2 adapter without WRL (which mingw lacks): an owning
// interface pointer, and the one-method handler objects the SDK calls back.
#pragma once

// clang-format off
#include <windows.h>
#include <WebView2.h>
// clang-format on

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide.hpp"

namespace orrimba::platform::webview2 {

// Holds one reference to a COM object and releases it.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns (an out-parameter's).
    static ComPtr adopt(T* raw) {
        ComPtr p;
        p.raw_ = raw;
        return p;
    }
    // Adds a reference of its own.
    static ComPtr share(T* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : raw_(other.raw_) {
        if (raw_) raw_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~ComPtr() {
        if (raw_) raw_->Release();
    }

    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // For an out-parameter: releases what is held first.
    T** put() {
        *this = nullptr;
        return &raw_;
    }

    // The same object as another of its interfaces, or null.
    template <typename U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> out;
        if (raw_) raw_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* raw_ = nullptr;
};

// A string the SDK allocated for the caller (CoTaskMemAlloc).
using CoString = win32::CoTaskMemPtr<wchar_t>;

// Reads a string out-parameter of the SDK as UTF-8; empty on failure.
template <typename F>
std::string read_string(F&& getter) {
    LPWSTR raw = nullptr;
    if (FAILED(getter(&raw)) || !raw) return {};
    CoString owned(raw);
    return win32::narrow(raw);
}

// Reference counting for a COM object written by hand.
class RefCounted {
protected:
    ULONG add_ref() { return ++refs_; }
    ULONG release(auto* self) {
        const ULONG left = --refs_;
        if (left == 0) delete self;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// COM objects written here are destroyed by their own Release(), never
// through an interface pointer, so the interfaces' non-virtual destructors
// are as COM means them.
#define ORRIMBA_COM_CLASSES_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wnon-virtual-dtor\"")
#define ORRIMBA_COM_CLASSES_END _Pragma("GCC diagnostic pop")

template <typename Interface, typename Signature>
class Callback;

ORRIMBA_COM_CLASSES_BEGIN

// A handler object for one of the SDK's `Invoke(...)` interfaces, calling
// `function`. Nothing thrown leaves it: the SDK calls it from its own code.
template <typename Interface, typename... Params>
class Callback<Interface, HRESULT(Params...)> final : public Interface, RefCounted {
public:
    using Function = std::function<HRESULT(Params...)>;
    Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            add_ref();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(this); }
    HRESULT STDMETHODCALLTYPE Invoke(Params... params) override {
        try {
            return function_(params...);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    const IID& iid_;
    Function function_;
};

ORRIMBA_COM_CLASSES_END

template <typename M>
struct InvokeSignature;
template <typename C, typename... Params>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE C::*)(Params...)> {
    using type = HRESULT(Params...);
};

template <typename Interface>
using HandlerFunction =
    typename Callback<Interface,
                      typename InvokeSignature<decltype(&Interface::Invoke)>::type>::Function;

// make_handler<ICoreWebView2XEventHandler>(IID_ICoreWebView2XEventHandler, [](...) {...})
template <typename Interface>
ComPtr<Interface> make_handler(const IID& iid, HandlerFunction<Interface> function) {
    using Type = Callback<Interface, typename InvokeSignature<decltype(&Interface::Invoke)>::type>;
    return ComPtr<Interface>::adopt(new Type(iid, std::move(function)));
}

}  // namespace orrimba::platform::webview2
