// The cheap checks of what the chunks hold: bit rot that the structure cannot show. Each chunk
// is read only as far as its codec's test needs (its first and last bytes, or a scan in fixed
// blocks for a long run of zeros), and only for codecs whose data makes the test certain.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "filecheck/block_reader.h"
#include "filecheck/file_layout.h"
#include "filecheck/file_walk.h"
#include "filecheck/findings.h"

namespace filecheck {

class PayloadCheck;

// Examines each chunk as the walk keeps it, from the walk's own block where it can: the
// check then reads the file once. Its findings are whole once the walk has finished: one
// "payload" warning per stream with damaged chunks, in stream order.
class PayloadScan final : public ChunkObserver {
 public:
  explicit PayloadScan(BlockReader& reader);
  ~PayloadScan() override;
  PayloadScan(const PayloadScan&) = delete;
  PayloadScan& operator=(const PayloadScan&) = delete;

  void Kept(const FileLayout& layout, size_t index) override;
  void Finish(const FileLayout& layout) override;
  std::vector<Finding>& Findings() noexcept { return findings_; }

 private:
  std::unique_ptr<PayloadCheck> check_;
  std::vector<Finding> findings_;
};

}  // namespace filecheck
