#include "platform/webview2/options.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "offline/offline_page.hpp"

// The SDK's CORE_WEBVIEW_TARGET_PRODUCT_VERSION, taken out at configure time.
#include <webview2_target_version.h>

namespace orrimba::platform::webview2 {

namespace {

// The SDK frees what a getter hands out with CoTaskMemFree.
HRESULT copy_out(const std::wstring& value, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (value.empty()) return S_OK;
    const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, value.c_str(), bytes);
    *out = copy;
    return S_OK;
}

ORRIMBA_COM_CLASSES_BEGIN

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
public:
    explicit SchemeRegistration(std::wstring name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            add_ref();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(this); }

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return copy_out(name_, name);
    }
    // A secure context, as the page's script expects of its origin.
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        if (!secure) return E_POINTER;
        *secure = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return E_NOTIMPL; }
    // No other origin may request it.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (!count || !origins) return E_POINTER;
        *count = 0;
        *origins = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
    // "orrimba-asset://localhost/...": the host is part of the origin.
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
        if (!has) return E_POINTER;
        *has = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return E_NOTIMPL; }

private:
    std::wstring name_;
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted {
public:
    EnvironmentOptions() {
        schemes_.push_back(
            ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(
                std::wstring(offline::local_scheme.begin(), offline::local_scheme.end()))));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(this); }

    // The engine's defaults: no extra arguments, the system's language, any
    // installed runtime, no single sign-on with the system's account.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out({}, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out({}, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    // The SDK's version: the runtime then keeps the behaviour this adapter
    // was written against.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy_out(CORE_WEBVIEW_TARGET_PRODUCT_VERSION, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return E_NOTIMPL;
    }

    // The caller frees the array and releases each entry.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (!count || !registrations) return E_POINTER;
        *count = 0;
        *registrations = nullptr;
        auto** array = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!array) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            array[i] = schemes_[i].get();
            array[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }

private:
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

ORRIMBA_COM_CLASSES_END

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
    return ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions());
}

}  // namespace orrimba::platform::webview2
