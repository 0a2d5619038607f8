// A COM object for tests: it answers IUnknown and IDispatch, counts its
// references and records its destruction, so a test can see who took and
// dropped references. Its IDispatch calls answer E_NOTIMPL.

#ifndef WINSYS_COM_COUNTED_OBJECT_FOR_TESTING_H_
#define WINSYS_COM_COUNTED_OBJECT_FOR_TESTING_H_

#include <atomic>

#include "winsys/com/com.h"

namespace winsys {

class CountedObjectForTesting final : public IDispatch {
 public:
  // Starts with one reference, the creator's. `destroyed` (optional) is set
  // when the last reference goes.
  explicit CountedObjectForTesting(bool* destroyed = nullptr) : destroyed_(destroyed) {}

  ULONG refs() const { return refs_.load(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG refs = --refs_;
    if (refs == 0) {
      if (destroyed_)
        *destroyed_ = true;
      delete this;
    }
    return refs;
  }

  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  ~CountedObjectForTesting() = default;

  std::atomic<ULONG> refs_{1};
  bool* const destroyed_;
};

}  // namespace winsys

#endif  // WINSYS_COM_COUNTED_OBJECT_FOR_TESTING_H_
