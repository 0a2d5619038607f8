/*
 * Implements BSTR strings, SAFEARRAYs and VARIANT clearing on the C heap. A BSTR points just past
 * a 4-byte byte-length prefix and is followed by two zero bytes; the free and length calls step
 * back to that prefix. A SAFEARRAY descriptor sits 16 bytes into its own block with the element
 * type just before it, and its data is a separate zeroed block. Arrays of BSTRs or interfaces own
 * their elements: get and put copy or AddRef, and destroy frees or releases them, so VariantClear
 * frees through these same calls.
 */
#include "winsys/com/oleauto.h"

#include <cstdlib>
#include <cstring>

namespace winsys {
namespace {

// --- BSTR ---

constexpr size_t kBstrPrefix = sizeof(uint32_t);
// The byte length and the whole block (prefix, bytes, two NUL bytes) stay
// within 31 bits.
constexpr UINT kMaxBstrBytes = 0x7FFFFFFF - kBstrPrefix - sizeof(OLECHAR);

// Valid only for BSTRs made by AllocateBstr, whose block starts at the prefix.
char* BstrBlock(BSTR bstr) {
  return reinterpret_cast<char*>(bstr) - kBstrPrefix;
}

// A new BSTR of `byte_length` bytes, contents left to the caller.
BSTR AllocateBstr(UINT byte_length) {
  if (byte_length > kMaxBstrBytes)
    return nullptr;
  // With two-byte OLECHARs, 3 characters make 6 bytes and a 12-byte block.
  char* block = static_cast<char*>(std::malloc(kBstrPrefix + byte_length + sizeof(OLECHAR)));
  if (!block)
    return nullptr;
  const uint32_t stored = byte_length;
  std::memcpy(block, &stored, sizeof(stored));
  char* bytes = block + kBstrPrefix;
  // Two zero bytes end the string whether it is read as bytes or as OLECHARs, even for an odd byte
  // length.
  bytes[byte_length] = 0;
  bytes[byte_length + 1] = 0;
  return reinterpret_cast<BSTR>(bytes);
}

BSTR FillBstr(BSTR bstr, const void* source, UINT byte_length) {
  // A failed allocation passes through as null; a null source gives zeroed contents of the
  // requested length.
  if (!bstr)
    return nullptr;
  if (source)
    std::memcpy(bstr, source, byte_length);
  else
    std::memset(bstr, 0, byte_length);
  return bstr;
}

// --- SAFEARRAY ---

// A descriptor made here sits 16 bytes into its block; the element type is
// kept in the 4 bytes just before it.
constexpr size_t kArrayPrefix = 16;
// SafeArrayDestroy refuses any array carrying one of these flags.
constexpr USHORT kMakerOwned = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;

char* ArrayBlock(SAFEARRAY* array) {
  return reinterpret_cast<char*>(array) - kArrayPrefix;
}

// The size of one element of type `vt`, 0 for a type no array holds here.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    case VT_DISPATCH:
      return sizeof(IDispatch*);
    default:
      return 0;
  }
}

USHORT FeaturesFor(VARTYPE vt) {
  // Every array made here carries HAVEVARTYPE, so SafeArrayGetVartype reads the stored type; the
  // ownership flags decide how elements are copied and freed.
  switch (vt) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    default:
      return FADF_HAVEVARTYPE;
  }
}

uint64_t ElementCount(const SAFEARRAY* array) {
  // A zero-length dimension makes the count 0; with no dimensions it is 1.
  uint64_t count = 1;
  for (USHORT i = 0; i < array->cDims; ++i)
    count *= array->rgsabound[i].cElements;
  return count;
}

void ReleaseElements(SAFEARRAY* array) {
  if (!array->pvData)
    return;
  const uint64_t count = ElementCount(array);
  if (array->fFeatures & FADF_BSTR) {
    BSTR* elements = static_cast<BSTR*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      SysFreeString(elements[i]);
      // Each slot is nulled as it is freed, so no slot still points at a freed string or released
      // object.
      elements[i] = nullptr;
    }
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown** elements = static_cast<IUnknown**>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      if (IUnknown* element = elements[i]) {
        elements[i] = nullptr;
        element->Release();
      }
    }
  }
}

// The byte offset of the element at `indices`; false outside the bounds.
bool ElementOffset(const SAFEARRAY* array, const LONG* indices, size_t* offset) {
  // indices[0] is matched against rgsabound[0], which holds the last bound given to
  // SafeArrayCreate, so it varies fastest. With stored bounds {3, lbound 0} and {2, lbound 1},
  // indices {2, 1} give positions 2 and 0, index 2*1 + 0*3 = 2, and offset 2*cbElements.
  uint64_t index = 0;
  uint64_t stride = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const SAFEARRAYBOUND& bound = array->rgsabound[i];
    // 64-bit arithmetic keeps an extreme index minus the lower bound from overflowing.
    const int64_t position = static_cast<int64_t>(indices[i]) - bound.lLbound;
    if (position < 0 || position >= static_cast<int64_t>(bound.cElements))
      return false;
    index += static_cast<uint64_t>(position) * stride;
    stride *= bound.cElements;
  }
  *offset = static_cast<size_t>(index * array->cbElements);
  return true;
}

bool IsPlainVariantType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text)
    return nullptr;
  size_t length = 0;
  while (text[length])
    ++length;
  // The length is measured in size_t before narrowing, so overlong text fails instead of wrapping.
  if (length > kMaxBstrBytes / sizeof(OLECHAR))
    return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The limit keeps length times sizeof(OLECHAR) within UINT and under kMaxBstrBytes.
  if (length > kMaxBstrBytes / sizeof(OLECHAR))
    return nullptr;
  const UINT byte_length = length * sizeof(OLECHAR);
  return FillBstr(AllocateBstr(byte_length), text, byte_length);
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) {
  return FillBstr(AllocateBstr(length), bytes, length);
}

void SysFreeString(BSTR bstr) {
  if (bstr)
    std::free(BstrBlock(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr)
    return 0;
  uint32_t length;
  std::memcpy(&length, BstrBlock(bstr), sizeof(length));
  return length;
}

UINT SysStringLen(BSTR bstr) {
  // Integer division drops the last byte of an odd byte length from the character count.
  return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  const ULONG element_size = ElementSize(vt);
  if (element_size == 0 || dims == 0 || dims > 0xFFFF || !bounds)
    return nullptr;
  uint64_t data_size = element_size;
  for (UINT i = 0; i < dims; ++i) {
    data_size *= bounds[i].cElements;
    // Checked after each multiply: each factor and the running product stay below 2^32, so the
    // 64-bit product cannot overflow before the test.
    if (data_size > 0xFFFFFFFFu)
      return nullptr;
  }

  // SAFEARRAY already holds one bound, so only dims - 1 more are added.
  const size_t descriptor_size = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  char* block = static_cast<char*>(std::calloc(1, kArrayPrefix + descriptor_size));
  if (!block)
    return nullptr;
  void* data = nullptr;
  // With a zero-length dimension, pvData stays null, and ReleaseElements skips it.
  if (data_size > 0) {
    data = std::calloc(1, static_cast<size_t>(data_size));
    if (!data) {
      std::free(block);
      return nullptr;
    }
  }
  const DWORD stored_vt = vt;
  // The type fills the last 4 bytes of the prefix, right before the descriptor, where
  // SafeArrayGetVartype reads it.
  std::memcpy(block + kArrayPrefix - sizeof(stored_vt), &stored_vt, sizeof(stored_vt));
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kArrayPrefix);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = FeaturesFor(vt);
  array->cbElements = element_size;
  array->cLocks = 0;
  array->pvData = data;
  // Stored in reverse, so dimension 1 of the bound getters, read at rgsabound[cDims - 1], is
  // bounds[0].
  for (UINT i = 0; i < dims; ++i)
    array->rgsabound[dims - 1 - i] = bounds[i];
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count) {
  const SAFEARRAYBOUND bound = {count, lower_bound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array)
    return S_OK;
  // A locked array is refused with nothing freed.
  if (array->cLocks > 0)
    return DISP_E_ARRAYISLOCKED;
  if (array->fFeatures & kMakerOwned)
    return E_INVALIDARG;
  ReleaseElements(array);
  std::free(array->pvData);
  std::free(ArrayBlock(array));
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt)
    return E_INVALIDARG;
  // Arrays without a stored type fall back to their ownership flags; other arrays have no known
  // type.
  if (array->fFeatures & FADF_HAVEVARTYPE) {
    DWORD stored;
    std::memcpy(&stored, reinterpret_cast<char*>(array) - sizeof(stored), sizeof(stored));
    *vt = static_cast<VARTYPE>(stored);
  } else if (array->fFeatures & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (array->fFeatures & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else if (array->fFeatures & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
  return array ? array->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) {
  return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower_bound) {
  if (!array || !lower_bound)
    return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  *lower_bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper_bound) {
  if (!array || !upper_bound)
    return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - dim];
  *upper_bound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array)
    return E_INVALIDARG;
  // At the cap, the lock fails and cLocks is left unchanged.
  if (array->cLocks >= kSafeArrayMaxLocks)
    return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array)
    return E_INVALIDARG;
  if (array->cLocks == 0)
    return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data)
    return E_INVALIDARG;
  // The lock lasts until SafeArrayUnaccessData, so SafeArrayDestroy refuses the array meanwhile.
  HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr))
    return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  return SafeArrayUnlock(array);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!array || !indices || !value)
    return E_INVALIDARG;
  size_t offset;
  if (!ElementOffset(array, indices, &offset))
    return DISP_E_BADINDEX;
  const char* element = static_cast<const char*>(array->pvData) + offset;
  // The caller gets its own copy of the string to free, and a null slot stays null.
  if (array->fFeatures & FADF_BSTR) {
    BSTR source;
    std::memcpy(&source, element, sizeof(source));
    BSTR copy = nullptr;
    if (source) {
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
      if (!copy)
        return E_OUTOFMEMORY;
    }
    std::memcpy(value, &copy, sizeof(copy));
    return S_OK;
  }
  if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* source;
    std::memcpy(&source, element, sizeof(source));
    // The caller receives one added reference along with the pointer copied below.
    if (source)
      source->AddRef();
  }
  std::memcpy(value, element, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (!array || !indices)
    return E_INVALIDARG;
  size_t offset;
  if (!ElementOffset(array, indices, &offset))
    return DISP_E_BADINDEX;
  char* element = static_cast<char*>(array->pvData) + offset;
  if (array->fFeatures & FADF_BSTR) {
    // For these arrays, value is the BSTR or interface itself, not a pointer to it.
    BSTR source = static_cast<BSTR>(value);
    BSTR copy = nullptr;
    if (source) {
      // The copy is made before the old string is freed, so an allocation failure leaves the slot
      // unchanged.
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
      if (!copy)
        return E_OUTOFMEMORY;
    }
    BSTR old;
    std::memcpy(&old, element, sizeof(old));
    std::memcpy(element, &copy, sizeof(copy));
    SysFreeString(old);
    return S_OK;
  }
  if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* source = static_cast<IUnknown*>(value);
    // The new pointer is AddRef'd before the old one is released, so putting the same object again
    // keeps it alive.
    if (source)
      source->AddRef();
    IUnknown* old;
    std::memcpy(&old, element, sizeof(old));
    std::memcpy(element, &source, sizeof(source));
    if (old)
      old->Release();
    return S_OK;
  }
  // A null value is allowed only in string and interface arrays, where it empties the slot.
  if (!value)
    return E_INVALIDARG;
  std::memcpy(element, value, array->cbElements);
  return S_OK;
}

void VariantInit(VARIANT* variant) {
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (!variant)
    return E_INVALIDARG;
  const VARTYPE vt = variant->vt;
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE modifiers = vt & ~VT_TYPEMASK;
  if (modifiers == VT_BYREF || modifiers == VT_ARRAY || modifiers == (VT_ARRAY | VT_BYREF)) {
    // Arrays hold any element type an array can hold; references own nothing.
    if (base == VT_EMPTY || base == VT_NULL)
      return DISP_E_BADVARTYPE;
  } else if (modifiers != 0 || !IsPlainVariantType(base)) {
    return DISP_E_BADVARTYPE;
  }

  // Only a plain VT_ARRAY owns its array; if SafeArrayDestroy fails, for example because the array
  // is locked, vt stays as it was and the variant keeps the array.
  if (modifiers == VT_ARRAY) {
    HRESULT hr = SafeArrayDestroy(variant->parray);
    if (FAILED(hr))
      return hr;
  } else if (modifiers == 0) {
    if (base == VT_BSTR) {
      SysFreeString(variant->bstrVal);
    } else if (base == VT_UNKNOWN && variant->punkVal) {
      variant->punkVal->Release();
    } else if (base == VT_DISPATCH && variant->pdispVal) {
      variant->pdispVal->Release();
    }
  }
  // Reset after freeing, so a second clear finds VT_EMPTY and frees nothing.
  variant->vt = VT_EMPTY;
  return S_OK;
}

}  // namespace winsys
