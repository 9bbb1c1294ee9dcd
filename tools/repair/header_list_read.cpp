// The header list's bytes, read once for the plan: the writer needs nothing else of the input
// to lay the output out.

#include <string>

#include "repair/repair.h"

namespace repair {

namespace {

// Real header lists are a few KiB (FFmpeg reserves some 4 KiB per stream for its indexes).
constexpr uint64_t kMaxHeaderList = uint64_t{16} << 20;

}  // namespace

bool ReadHeaderListBytes(IByteSource* source, Plan& plan, std::string* error) {
  plan.headerList.clear();
  if (plan.headerListSize < 12) {
    *error = "the header list is too short to hold its own header";
    return false;
  }
  if (plan.headerListSize > kMaxHeaderList) {
    *error = "the header list is " + std::to_string(plan.headerListSize) +
             " bytes, more than a header list ever holds";
    return false;
  }
  plan.headerList.resize(static_cast<size_t>(plan.headerListSize));
  ULONG delivered = static_cast<ULONG>(plan.headerListSize);
  const HRESULT hr = source->ReadAt(plan.headerListPosition, plan.headerList.data(), &delivered);
  if (FAILED(hr) || delivered != plan.headerListSize) {
    plan.headerList.clear();
    *error = "the header list at byte " + std::to_string(plan.headerListPosition) +
             " could not be read whole";
    return false;
  }
  return true;
}

}  // namespace repair
