// Linux stand-ins for oleaut32's strings, arrays and variants, on the platform heap.
#include <cstring>

#include "platform/heap.h"
#include "platform/win.h"

// ---------------------------------------------------------------------------
// BSTR: [32-bit byte count][characters][zero character]

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Returns a pointer to the characters, not to the block, so BlockOf must step back over the count
// before the block is read or freed. With null data the bytes are left unset for the caller to
// fill, but the count and the terminator are in place.
BSTR AllocateBytes(const void* data, UINT bytes) {
  // Windows caps a BSTR below 4 GB as well; this keeps the sum from wrapping.
  if (bytes > 0x7FFFFFF0u) return nullptr;
  auto* block = static_cast<unsigned char*>(platform::Allocate(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t count = bytes;
  std::memcpy(block, &count, kPrefix);
  if (data) std::memcpy(block + kPrefix, data, bytes);
  // Two zero bytes after the data: a terminator for even and odd lengths alike.
  block[kPrefix + bytes] = 0;
  block[kPrefix + bytes + 1] = 0;
  return reinterpret_cast<BSTR>(block + kPrefix);
}

unsigned char* BlockOf(BSTR text) { return reinterpret_cast<unsigned char*>(text) - kPrefix; }

}  // namespace

// An empty string still gives a real BSTR of length 0; only null input or a failed allocation
// gives null.
BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  UINT length = 0;
  while (text[length] != 0) ++length;
  return SysAllocStringLen(text, length);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // Checked before the multiplication, which could otherwise wrap in 32 bits: 0x80000000
  // characters of 2 bytes would come out as 0 bytes.
  if (length > 0x3FFFFFF0u) return nullptr;
  return AllocateBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

// Takes the bytes as they are, without converting characters, and the count may be odd.
BSTR SysAllocStringByteLen(LPCSTR data, UINT bytes) { return AllocateBytes(data, bytes); }

void SysFreeString(BSTR text) {
  if (text) platform::Free(BlockOf(text));
}

// Reads the stored count instead of searching for a terminator, so zero characters inside the
// string are counted.
UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t count;
  std::memcpy(&count, BlockOf(text), kPrefix);
  return count;
}

// An odd byte count rounds down: 5 bytes are 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR)); }

// ---------------------------------------------------------------------------
// SAFEARRAY: a descriptor with a hidden header holding the element type, and the
// data in a block of its own (in the same block for a vector, as Windows does).

namespace {

struct ArrayHeader {
  VARTYPE vt;
  // Keeps the descriptor after it as aligned as a heap block.
  alignas(alignof(std::max_align_t)) unsigned char padding[1];
};
// The offset of the padding is used, not the struct's size, which is rounded up further: with
// 16-byte alignment the header takes 16 bytes instead of 32.
constexpr std::size_t kHeaderSize = offsetof(ArrayHeader, padding);

// A result of 0 marks a type that cannot be an element; both create functions refuse it.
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
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Counts the bounds by dims alone, whatever length the struct declares for its last member.
std::size_t DescriptorBytes(UINT dims) {
  return kHeaderSize + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
}

// Valid only for arrays made by NewDescriptor, since the header lies in front of the address
// callers hold.
ArrayHeader* HeaderOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayHeader*>(reinterpret_cast<unsigned char*>(array) - kHeaderSize);
}

VARTYPE TypeOf(SAFEARRAY* array) { return HeaderOf(array)->vt; }

// Zero when the product does not fit: Windows refuses arrays of 2 GB and more.
std::size_t CountElements(SAFEARRAY* array) {
  unsigned long long count = 1;
  for (UINT i = 0; i < array->cDims; ++i) {
    count *= array->rgsabound[i].cElements;
    // Tested after each factor, so the 64-bit product cannot wrap. Overflow is reported as the
    // largest size_t, because 0 is a valid count for an array with an empty dimension.
    if (count > 0x7FFFFFFFull) return static_cast<std::size_t>(-1);
  }
  return static_cast<std::size_t>(count);
}

bool DataBytes(SAFEARRAY* array, std::size_t& bytes) {
  const std::size_t count = CountElements(array);
  if (count == static_cast<std::size_t>(-1)) return false;
  // The byte total has the same limit as the count: 0x20000000 elements of 4 bytes make 0x80000000
  // and are refused.
  const unsigned long long total = static_cast<unsigned long long>(count) * array->cbElements;
  if (total > 0x7FFFFFFFull) return false;
  bytes = static_cast<std::size_t>(total);
  return true;
}

SAFEARRAY* NewDescriptor(VARTYPE vt, UINT dims, std::size_t extraBytes) {
  const std::size_t descriptor = DescriptorBytes(dims);
  auto* block = static_cast<unsigned char*>(platform::Allocate(descriptor + extraBytes));
  if (!block) return nullptr;
  // Zeroing leaves pvData null and the lock count 0, and also clears a vector's elements, which
  // lie in the extra bytes.
  std::memset(block, 0, descriptor + extraBytes);
  reinterpret_cast<ArrayHeader*>(block)->vt = vt;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kHeaderSize);
  array->cDims = static_cast<USHORT>(dims);
  array->cbElements = ElementSize(vt);
  array->fFeatures = FeaturesFor(vt);
  return array;
}

void FreeDescriptor(SAFEARRAY* array) { platform::Free(HeaderOf(array)); }

// Gives up what the elements own but not the memory they lie in. Null strings and interfaces are
// allowed, as in an array only partly filled.
void DestroyElements(SAFEARRAY* array) {
  if (!array->pvData) return;
  const std::size_t count = CountElements(array);
  switch (TypeOf(array)) {
    case VT_BSTR:
      for (std::size_t i = 0; i < count; ++i) SysFreeString(static_cast<BSTR*>(array->pvData)[i]);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      for (std::size_t i = 0; i < count; ++i) {
        IUnknown* item = static_cast<IUnknown**>(array->pvData)[i];
        if (item) item->Release();
      }
      break;
    case VT_VARIANT:
      for (std::size_t i = 0; i < count; ++i)
        VariantClear(&static_cast<VARIANT*>(array->pvData)[i]);
      break;
    default:
      break;
  }
}

// A vector's data is part of the descriptor's block, so freeing pvData would hand the heap an
// address it never gave out.
bool OwnsSeparateData(SAFEARRAY* array) { return (array->fFeatures & FADF_CREATEVECTOR) == 0; }

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (dims == 0 || dims > 0xFFFF || !bounds || ElementSize(vt) == 0) return nullptr;
  SAFEARRAY* array = NewDescriptor(vt, dims, 0);
  if (!array) return nullptr;
  // Bounds are stored last dimension first: given {A, B}, rgsabound holds {B, A}. The bound
  // getters rely on this order.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[i] = bounds[dims - 1 - i];
  std::size_t bytes = 0;
  if (!DataBytes(array, bytes)) {
    FreeDescriptor(array);
    return nullptr;
  }
  // An array without elements still gets a block, as the platform heap serves zero-byte requests,
  // so null here means only failure.
  array->pvData = platform::Allocate(bytes);
  if (!array->pvData) {
    FreeDescriptor(array);
    return nullptr;
  }
  // Elements start as null pointers or empty variants, so the array can be destroyed before the
  // caller has filled it.
  std::memset(array->pvData, 0, bytes);
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  const ULONG elementSize = ElementSize(vt);
  if (elementSize == 0) return nullptr;
  const unsigned long long bytes = static_cast<unsigned long long>(count) * elementSize;
  if (bytes > 0x7FFFFFFFull) return nullptr;
  // The data follows the descriptor, rounded up so it is aligned for any element.
  const std::size_t descriptor = DescriptorBytes(1);
  // Pads up to the next multiple of the alignment. With 16, a 40-byte descriptor gives (16 - 8) %
  // 16 = 8; the outer remainder turns the 16 of an already aligned size into 0.
  const std::size_t gap = (alignof(std::max_align_t) - descriptor % alignof(std::max_align_t)) %
                          alignof(std::max_align_t);
  SAFEARRAY* array = NewDescriptor(vt, 1, gap + static_cast<std::size_t>(bytes));
  if (!array) return nullptr;
  // Tells SafeArrayDestroy that there is no separate data block to free.
  array->fFeatures |= FADF_CREATEVECTOR;
  array->rgsabound[0].cElements = count;
  array->rgsabound[0].lLbound = lowerBound;
  array->pvData = reinterpret_cast<unsigned char*>(HeaderOf(array)) + descriptor + gap;
  return array;
}

// A locked array is left untouched. Otherwise the order matters: the elements are reached through
// pvData, and pvData and the type lie in the descriptor's block, which therefore goes last.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  DestroyElements(array);
  if (OwnsSeparateData(array)) platform::Free(array->pvData);
  FreeDescriptor(array);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // The count stops here with an error. Each successful lock needs its own unlock before
  // SafeArrayDestroy accepts the array.
  if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  // The lock stays held on success, until the caller's SafeArrayUnaccessData.
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) {
    *data = nullptr;
    return hr;
  }
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

// Makes a deep copy: strings are duplicated, interfaces gain a reference and variants go through
// VariantCopy. A null source succeeds with a null copy.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!source) return S_OK;
  const VARTYPE vt = TypeOf(source);
  std::size_t bytes = 0;
  if (!DataBytes(source, bytes)) return E_OUTOFMEMORY;
  // The features are set afresh from the type, so the copy of a vector is an ordinary array with
  // its own data block, and it starts unlocked.
  SAFEARRAY* result = NewDescriptor(vt, source->cDims, 0);
  if (!result) return E_OUTOFMEMORY;
  std::memcpy(result->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
  result->pvData = platform::Allocate(bytes);
  if (!result->pvData) {
    FreeDescriptor(result);
    return E_OUTOFMEMORY;
  }
  // Needed for the cleanup below: if copying stops midway, the remaining elements are null or
  // empty and can be destroyed. VariantCopy also needs a valid variant to write over.
  std::memset(result->pvData, 0, bytes);
  const std::size_t count = CountElements(source);
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_BSTR:
      for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        BSTR item = static_cast<BSTR*>(source->pvData)[i];
        if (!item) continue;
        // Copying by byte length keeps zero characters inside the string and an odd last byte.
        BSTR duplicate =
            SysAllocStringByteLen(reinterpret_cast<LPCSTR>(item), SysStringByteLen(item));
        if (!duplicate) hr = E_OUTOFMEMORY;
        static_cast<BSTR*>(result->pvData)[i] = duplicate;
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      for (std::size_t i = 0; i < count; ++i) {
        IUnknown* item = static_cast<IUnknown**>(source->pvData)[i];
        if (item) item->AddRef();
        static_cast<IUnknown**>(result->pvData)[i] = item;
      }
      break;
    case VT_VARIANT:
      for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        hr = VariantCopy(&static_cast<VARIANT*>(result->pvData)[i],
                         &static_cast<VARIANT*>(source->pvData)[i]);
      }
      break;
    default:
      std::memcpy(result->pvData, source->pvData, bytes);
      break;
  }
  if (FAILED(hr)) {
    // Releases the elements copied so far along with the memory; the caller's pointer is still
    // null.
    SafeArrayDestroy(result);
    return hr;
  }
  *copy = result;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  // Dimensions count from 1, and the reversed storage is undone here: of two dimensions, 1 reads
  // rgsabound[1] and 2 reads rgsabound[0].
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 0 with 5 elements gives 4, and with no elements
  // gives -1, one below the lower bound.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  *vt = TypeOf(array);
  return S_OK;
}
