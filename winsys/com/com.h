// COM's core: interface identifiers, the HRESULTs the system's COM code
// meets, the base interfaces (IUnknown, IDispatch, IInitializeSpy), and the
// per-thread apartment calls (CoInitializeEx / CoUninitialize, initialize
// spies, RoInitialize).
//
// Interfaces are C++ classes whose virtual functions are in the platform's
// slot order, so an object written against them is a real COM object: it is
// counted with AddRef/Release and asked for other interfaces with
// QueryInterface. They have no virtual destructor; an object deletes itself
// in its last Release.
//
// Apartments are kept per thread: a model (single-threaded or multithreaded)
// and a count of the CoInitializeEx calls not yet balanced by
// CoUninitialize. The apartment ends when the count falls to zero. Each
// thread has its own list of initialize spies, called around every
// CoInitializeEx and CoUninitialize of that thread. Remote activation and
// marshalling are not here.

#ifndef WINSYS_COM_COM_H_
#define WINSYS_COM_COM_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

using UINT = uint32_t;
using LONG = int32_t;
using LCID = DWORD;
using DISPID = LONG;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;

// A 64-bit value passed as the platform's large-integer union.
struct ULARGE_INTEGER {
  uint64_t QuadPart;
};

constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
// The HRESULT that carries a Windows error number (0 stays S_OK).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
  return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

inline constexpr IID IID_IUnknown = {0x00000000,
                                     0x0000,
                                     0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400,
                                      0x0000,
                                      0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IInitializeSpy = {0x00000034,
                                           0x0000,
                                           0x0000,
                                           {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
 public:
  // Stores another interface of the object in `*object` with a reference
  // added, or null with E_NOINTERFACE.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  // Add and drop one reference; each answers the new count (for diagnostics
  // only).
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct VARIANT;
struct EXCEPINFO;
class ITypeInfo;

// The arguments of an IDispatch::Invoke call, last argument first.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Late-bound calls by member id.
class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** type_info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid,
                                LPOLESTR* names,
                                UINT name_count,
                                LCID locale,
                                DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member,
                         REFIID iid,
                         LCID locale,
                         WORD flags,
                         DISPPARAMS* params,
                         VARIANT* result,
                         EXCEPINFO* exception,
                         UINT* argument_error) = 0;

 protected:
  ~IDispatch() = default;
};

// Told about every CoInitializeEx and CoUninitialize of the thread it was
// registered on. The thread's apartment count is the one before the call for
// the Pre* methods and the one after it for the Post* methods.
class IInitializeSpy : public IUnknown {
 public:
  virtual HRESULT PreInitialize(DWORD coinit, DWORD current_apartment_refs) = 0;
  // What this returns is what CoInitializeEx returns; a spy that does not
  // mean to change it returns `hr_coinit`.
  virtual HRESULT PostInitialize(HRESULT hr_coinit, DWORD coinit, DWORD new_apartment_refs) = 0;
  virtual HRESULT PreUninitialize(DWORD current_apartment_refs) = 0;
  virtual HRESULT PostUninitialize(DWORD new_apartment_refs) = 0;

 protected:
  ~IInitializeSpy() = default;
};

// CoInitializeEx flags. The model is apartment-threaded when
// COINIT_APARTMENTTHREADED is set, multithreaded otherwise.
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Enters (or enters once more) the calling thread's apartment of the model
// `coinit` names. S_OK for a new apartment; S_FALSE when the thread is in one
// of the same model already (the count still rises, so each success needs a
// CoUninitialize); RPC_E_CHANGED_MODE when it is in one of the other model
// (nothing changes). E_INVALIDARG for a non-null `reserved` or an unknown
// flag. The thread's spies are told before and after; the last spy's
// PostInitialize answer is the result.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);

// Leaves the calling thread's apartment once; the apartment ends when its
// count falls to zero. Does nothing on a thread outside any apartment. The
// thread's spies are told before and after.
void CoUninitialize();

// Registers `spy` on the calling thread, holding the IInitializeSpy
// reference it answers to QueryInterface until it is revoked or the thread
// ends. The cookie names the registration. E_INVALIDARG for a null spy or
// cookie; the QueryInterface failure when it is not a spy. Spies are called
// most recently registered first.
HRESULT CoRegisterInitializeSpy(IInitializeSpy* spy, ULARGE_INTEGER* cookie);

// Revokes the registration `cookie` of the calling thread and drops its
// reference. E_INVALIDARG for a cookie that names no registration of this
// thread (a cookie of another thread included).
HRESULT CoRevokeInitializeSpy(ULARGE_INTEGER cookie);

enum APTTYPE : int32_t {
  APTTYPE_STA = 0,
  APTTYPE_MTA = 1,
};
enum APTTYPEQUALIFIER : int32_t {
  APTTYPEQUALIFIER_NONE = 0,
};

// The calling thread's apartment model; CO_E_NOTINITIALIZED outside any
// apartment, E_INVALIDARG for a null output.
HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);

// Windows Runtime initialisation, the combase.dll exports (see
// builtin_modules.h): RoInitialize enters the thread's apartment like
// CoInitializeEx with the matching model (E_INVALIDARG for another type);
// RoUninitialize leaves it like CoUninitialize.
enum RO_INIT_TYPE : int32_t {
  RO_INIT_SINGLETHREADED = 0,
  RO_INIT_MULTITHREADED = 1,
};
HRESULT RoInitialize(RO_INIT_TYPE type);
void RoUninitialize();

}  // namespace winsys

#endif  // WINSYS_COM_COM_H_
